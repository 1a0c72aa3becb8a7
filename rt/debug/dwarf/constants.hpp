// The DWARF 4 and 5 numbers that the symboliser reads: unit types, tags,
// attributes, forms, line-program opcodes and range-list entry kinds.
#pragma once

#include "builtin/types.hpp"

namespace dwarf {

// Unit types of a DWARF 5 unit header (DW_UT_*).
namespace ut {
// readUnitHeader also assigns this to units before version 5, whose headers store no type.
inline constexpr u8 compile = 0x01;
inline constexpr u8 type = 0x02;
inline constexpr u8 partial = 0x03;
inline constexpr u8 skeleton = 0x04;
inline constexpr u8 split_compile = 0x05;
inline constexpr u8 split_type = 0x06;
}  // namespace ut

// Tags (DW_TAG_*).
namespace tag {
// Tags, attributes and forms are u64 because abbreviations store them as ULEB128, which readUleb
// returns at full width; unit types and opcodes are single bytes.
inline constexpr u64 array_type = 0x01;
inline constexpr u64 class_type = 0x02;
inline constexpr u64 enumeration_type = 0x04;
inline constexpr u64 lexical_block = 0x0b;
inline constexpr u64 compile_unit = 0x11;
inline constexpr u64 structure_type = 0x13;
inline constexpr u64 subroutine_type = 0x15;
inline constexpr u64 union_type = 0x17;
inline constexpr u64 inlined_subroutine = 0x1d;
inline constexpr u64 subprogram = 0x2e;
inline constexpr u64 interface_type = 0x38;
// The trailing underscore avoids the C++ keyword.
inline constexpr u64 namespace_ = 0x39;
inline constexpr u64 partial_unit = 0x3c;
inline constexpr u64 call_site = 0x48;
inline constexpr u64 skeleton_unit = 0x4a;
// Numbers from 0x4080 up are left to vendors, which is where these GNU tags sit.
inline constexpr u64 gnu_template_parameter_pack = 0x4107;
inline constexpr u64 gnu_formal_parameter_pack = 0x4108;
inline constexpr u64 gnu_call_site = 0x4109;
}  // namespace tag

// Attributes (DW_AT_*).
namespace at {
inline constexpr u64 sibling = 0x01;
inline constexpr u64 name = 0x03;
inline constexpr u64 stmt_list = 0x10;
inline constexpr u64 low_pc = 0x11;
// An address form gives the end address itself, a constant form the length from low_pc.
inline constexpr u64 high_pc = 0x12;
inline constexpr u64 comp_dir = 0x1b;
inline constexpr u64 abstract_origin = 0x31;
inline constexpr u64 declaration = 0x3c;
inline constexpr u64 specification = 0x47;
// Either this or low_pc makes readEntry set an abbreviation's has_code.
inline constexpr u64 ranges = 0x55;
// loadUnit stores these three bases from the root entry before it resolves indexed values.
inline constexpr u64 str_offsets_base = 0x72;
inline constexpr u64 addr_base = 0x73;
inline constexpr u64 rnglists_base = 0x74;
}  // namespace at

// Attribute forms (DW_FORM_*).
namespace form {
inline constexpr u64 addr = 0x01;
inline constexpr u64 block2 = 0x03;
inline constexpr u64 block4 = 0x04;
inline constexpr u64 data2 = 0x05;
inline constexpr u64 data4 = 0x06;
inline constexpr u64 data8 = 0x07;
inline constexpr u64 string = 0x08;
inline constexpr u64 block = 0x09;
inline constexpr u64 block1 = 0x0a;
inline constexpr u64 data1 = 0x0b;
inline constexpr u64 flag = 0x0c;
inline constexpr u64 sdata = 0x0d;
inline constexpr u64 strp = 0x0e;
inline constexpr u64 udata = 0x0f;
inline constexpr u64 ref_addr = 0x10;
// ref1 to ref_udata count from the unit's header, whereas ref_addr counts from the start of
// .debug_info.
inline constexpr u64 ref1 = 0x11;
inline constexpr u64 ref2 = 0x12;
inline constexpr u64 ref4 = 0x13;
inline constexpr u64 ref8 = 0x14;
inline constexpr u64 ref_udata = 0x15;
// The real form is stored in the entry, ahead of the value, so the abbreviation alone cannot tell
// the value's size.
inline constexpr u64 indirect = 0x16;
inline constexpr u64 sec_offset = 0x17;
inline constexpr u64 exprloc = 0x18;
// Takes no bytes in the entry: the attribute being listed is the value.
inline constexpr u64 flag_present = 0x19;
inline constexpr u64 strx = 0x1a;
inline constexpr u64 addrx = 0x1b;
inline constexpr u64 ref_sup4 = 0x1c;
inline constexpr u64 strp_sup = 0x1d;
inline constexpr u64 data16 = 0x1e;
inline constexpr u64 line_strp = 0x1f;
inline constexpr u64 ref_sig8 = 0x20;
// The constant follows the form in the abbreviation, not in the entry. nextAttributeDef has to
// read it there, or the following pairs would be misread.
inline constexpr u64 implicit_const = 0x21;
inline constexpr u64 loclistx = 0x22;
inline constexpr u64 rnglistx = 0x23;
inline constexpr u64 ref_sup8 = 0x24;
// The digit is the width of the index in bytes, here and in addrx1 to addrx4; plain strx and addrx
// use ULEB128.
inline constexpr u64 strx1 = 0x25;
inline constexpr u64 strx2 = 0x26;
inline constexpr u64 strx3 = 0x27;
inline constexpr u64 strx4 = 0x28;
inline constexpr u64 addrx1 = 0x29;
inline constexpr u64 addrx2 = 0x2a;
inline constexpr u64 addrx3 = 0x2b;
inline constexpr u64 addrx4 = 0x2c;
// GNU extensions: split-DWARF indexes (DWARF 4) and references into a
// supplementary object file.
inline constexpr u64 gnu_addr_index = 0x1f01;
// In units before version 5 without a str_offsets_base, stringValue counts this index from the
// start of .debug_str_offsets.
inline constexpr u64 gnu_str_index = 0x1f02;
inline constexpr u64 gnu_ref_alt = 0x1f20;
inline constexpr u64 gnu_strp_alt = 0x1f21;
}  // namespace form

// Standard line-program opcodes (DW_LNS_*).
namespace lns {
inline constexpr u8 copy = 1;
inline constexpr u8 advance_pc = 2;
inline constexpr u8 advance_line = 3;
inline constexpr u8 set_file = 4;
inline constexpr u8 set_column = 5;
inline constexpr u8 negate_stmt = 6;
inline constexpr u8 set_basic_block = 7;
inline constexpr u8 const_add_pc = 8;
// Its operand is a plain 2-byte number, not a LEB128, and is not scaled by the minimum instruction
// length.
inline constexpr u8 fixed_advance_pc = 9;
inline constexpr u8 set_prologue_end = 10;
inline constexpr u8 set_epilogue_begin = 11;
inline constexpr u8 set_isa = 12;
}  // namespace lns

// Extended line-program opcodes (DW_LNE_*).
namespace lne {
// Extended opcodes follow a zero byte and a length, so these numbers can overlap the standard
// ones.
inline constexpr u8 end_sequence = 1;
inline constexpr u8 set_address = 2;
inline constexpr u8 define_file = 3;
inline constexpr u8 set_discriminator = 4;
}  // namespace lne

// Content types of DWARF 5 directory and file-name entries (DW_LNCT_*).
namespace lnct {
// Read as ULEB128, each paired with the form that encodes its content.
inline constexpr u64 path = 1;
inline constexpr u64 directory_index = 2;
inline constexpr u64 timestamp = 3;
inline constexpr u64 size = 4;
inline constexpr u64 md5 = 5;
}  // namespace lnct

// Entry kinds of a DWARF 5 range list (DW_RLE_*).
namespace rle {
inline constexpr u8 end_of_list = 0;
// The kinds ending in x hold indexes into .debug_addr rather than addresses.
inline constexpr u8 base_addressx = 1;
inline constexpr u8 startx_endx = 2;
inline constexpr u8 startx_length = 3;
// Both offsets are added to the current base: with base 0x1000, the pair 0x10, 0x20 covers 0x1010
// up to but not including 0x1020.
inline constexpr u8 offset_pair = 4;
inline constexpr u8 base_address = 5;
inline constexpr u8 start_end = 6;
inline constexpr u8 start_length = 7;
}  // namespace rle

}  // namespace dwarf
