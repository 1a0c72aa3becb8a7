// The numbers of call-frame information that the unwinder reads: the program
// header of the frame table, the pointer encodings of .eh_frame (LSB), the
// call-frame instructions and expression operations (DWARF 4/5, section 6.4
// and 2.5) and the x86-64 register numbering (psABI, DWARF register map).
#pragma once

#include "builtin/types.hpp"

namespace unwind {

// Program-header type of .eh_frame_hdr (PT_GNU_EH_FRAME).
inline constexpr u32 pt_gnu_eh_frame = 0x6474e550;
inline constexpr u32 pt_load = 1;
inline constexpr u32 pf_x = 1;
inline constexpr u32 pf_r = 4;

// Pointer encodings (DW_EH_PE_*): the low four bits give the format, the
// next three what the value is relative to, the top bit an indirection.
namespace eh_pe {
inline constexpr u8 absptr = 0x00;
inline constexpr u8 uleb128 = 0x01;
inline constexpr u8 udata2 = 0x02;
inline constexpr u8 udata4 = 0x03;
inline constexpr u8 udata8 = 0x04;
inline constexpr u8 sleb128 = 0x09;
inline constexpr u8 sdata2 = 0x0a;
inline constexpr u8 sdata4 = 0x0b;
inline constexpr u8 sdata8 = 0x0c;
inline constexpr u8 format_mask = 0x0f;

inline constexpr u8 pcrel = 0x10;
inline constexpr u8 textrel = 0x20;
inline constexpr u8 datarel = 0x30;
inline constexpr u8 funcrel = 0x40;
inline constexpr u8 aligned = 0x50;
inline constexpr u8 application_mask = 0x70;

inline constexpr u8 indirect = 0x80;
inline constexpr u8 omit = 0xff;
}  // namespace eh_pe

// Call-frame instructions (DW_CFA_*). The first three keep their operand in
// the low six bits of the opcode.
namespace cfa {
inline constexpr u8 advance_loc = 0x40;
inline constexpr u8 offset = 0x80;
inline constexpr u8 restore = 0xc0;
inline constexpr u8 high_mask = 0xc0;
inline constexpr u8 low_mask = 0x3f;

inline constexpr u8 nop = 0x00;
inline constexpr u8 set_loc = 0x01;
inline constexpr u8 advance_loc1 = 0x02;
inline constexpr u8 advance_loc2 = 0x03;
inline constexpr u8 advance_loc4 = 0x04;
inline constexpr u8 offset_extended = 0x05;
inline constexpr u8 restore_extended = 0x06;
inline constexpr u8 undefined = 0x07;
inline constexpr u8 same_value = 0x08;
inline constexpr u8 register_ = 0x09;
inline constexpr u8 remember_state = 0x0a;
inline constexpr u8 restore_state = 0x0b;
inline constexpr u8 def_cfa = 0x0c;
inline constexpr u8 def_cfa_register = 0x0d;
inline constexpr u8 def_cfa_offset = 0x0e;
inline constexpr u8 def_cfa_expression = 0x0f;
inline constexpr u8 expression = 0x10;
inline constexpr u8 offset_extended_sf = 0x11;
inline constexpr u8 def_cfa_sf = 0x12;
inline constexpr u8 def_cfa_offset_sf = 0x13;
inline constexpr u8 val_offset = 0x14;
inline constexpr u8 val_offset_sf = 0x15;
inline constexpr u8 val_expression = 0x16;
inline constexpr u8 gnu_args_size = 0x2e;
inline constexpr u8 gnu_negative_offset_extended = 0x2f;
}  // namespace cfa

// DWARF expression operations (DW_OP_*) that call-frame information uses.
namespace op {
inline constexpr u8 addr = 0x03;
inline constexpr u8 deref = 0x06;
inline constexpr u8 const1u = 0x08;
inline constexpr u8 const1s = 0x09;
inline constexpr u8 const2u = 0x0a;
inline constexpr u8 const2s = 0x0b;
inline constexpr u8 const4u = 0x0c;
inline constexpr u8 const4s = 0x0d;
inline constexpr u8 const8u = 0x0e;
inline constexpr u8 const8s = 0x0f;
inline constexpr u8 constu = 0x10;
inline constexpr u8 consts = 0x11;
inline constexpr u8 dup = 0x12;
inline constexpr u8 drop = 0x13;
inline constexpr u8 over = 0x14;
inline constexpr u8 pick = 0x15;
inline constexpr u8 swap = 0x16;
inline constexpr u8 rot = 0x17;
inline constexpr u8 abs = 0x19;
inline constexpr u8 and_ = 0x1a;
inline constexpr u8 div = 0x1b;
inline constexpr u8 minus = 0x1c;
inline constexpr u8 mod = 0x1d;
inline constexpr u8 mul = 0x1e;
inline constexpr u8 neg = 0x1f;
inline constexpr u8 not_ = 0x20;
inline constexpr u8 or_ = 0x21;
inline constexpr u8 plus = 0x22;
inline constexpr u8 plus_uconst = 0x23;
inline constexpr u8 shl = 0x24;
inline constexpr u8 shr = 0x25;
inline constexpr u8 shra = 0x26;
inline constexpr u8 xor_ = 0x27;
inline constexpr u8 bra = 0x28;
inline constexpr u8 eq = 0x29;
inline constexpr u8 ge = 0x2a;
inline constexpr u8 gt = 0x2b;
inline constexpr u8 le = 0x2c;
inline constexpr u8 lt = 0x2d;
inline constexpr u8 ne = 0x2e;
inline constexpr u8 skip = 0x2f;
inline constexpr u8 lit0 = 0x30;
inline constexpr u8 lit31 = 0x4f;
inline constexpr u8 breg0 = 0x70;
inline constexpr u8 breg31 = 0x8f;
inline constexpr u8 bregx = 0x92;
inline constexpr u8 deref_size = 0x94;
inline constexpr u8 nop = 0x96;
}  // namespace op

// DWARF register numbers of x86-64; 16 is the return-address column, which
// the unwinder also uses for the instruction pointer of a frame.
namespace reg {
inline constexpr u8 rax = 0;
inline constexpr u8 rdx = 1;
inline constexpr u8 rcx = 2;
inline constexpr u8 rbx = 3;
inline constexpr u8 rsi = 4;
inline constexpr u8 rdi = 5;
inline constexpr u8 rbp = 6;
inline constexpr u8 rsp = 7;
inline constexpr u8 r8 = 8;
inline constexpr u8 r15 = 15;
inline constexpr u8 rip = 16;
inline constexpr usize count = 17;
}  // namespace reg

}  // namespace unwind
