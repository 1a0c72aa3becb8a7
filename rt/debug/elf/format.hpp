// What the symboliser reads of the ELF64 file format (System V gABI, x86-64
// supplement): the file header, section headers and symbols.
//
// The records are read field by field from untrusted bytes, which need not be
// aligned, so they are described here by their field offsets and sizes rather
// than as structures laid over the bytes.
#pragma once

#include "builtin/types.hpp"

namespace elf::format {

// The file header (Elf64_Ehdr), 64 bytes.
namespace file_header {
inline constexpr usize size = 64;
inline constexpr usize ident_class = 4;    // EI_CLASS
inline constexpr usize ident_data = 5;     // EI_DATA
inline constexpr usize ident_version = 6;  // EI_VERSION
inline constexpr usize machine = 18;       // e_machine, u16
inline constexpr usize version = 20;       // e_version, u32
inline constexpr usize shoff = 40;         // e_shoff, u64
inline constexpr usize shentsize = 58;     // e_shentsize, u16
inline constexpr usize shnum = 60;         // e_shnum, u16
inline constexpr usize shstrndx = 62;      // e_shstrndx, u16
}  // namespace file_header

inline constexpr u8 magic[4] = {0x7f, 'E', 'L', 'F'};
inline constexpr u8 class64 = 2;   // ELFCLASS64
inline constexpr u8 data_lsb = 1;  // ELFDATA2LSB
inline constexpr u32 version_current = 1;
inline constexpr u16 machine_x86_64 = 62;  // EM_X86_64

// A section header (Elf64_Shdr), 64 bytes.
namespace section_header {
inline constexpr usize size = 64;
inline constexpr usize name = 0;         // sh_name, u32
inline constexpr usize type = 4;         // sh_type, u32
inline constexpr usize flags = 8;        // sh_flags, u64
inline constexpr usize addr = 16;        // sh_addr, u64
inline constexpr usize offset = 24;      // sh_offset, u64
inline constexpr usize size_field = 32;  // sh_size, u64
inline constexpr usize link = 40;        // sh_link, u32
inline constexpr usize entsize = 56;     // sh_entsize, u64
}  // namespace section_header

inline constexpr u16 shn_undef = 0;
// e_shstrndx when the index does not fit: the real one is section 0's sh_link.
inline constexpr u16 shn_xindex = 0xffff;

inline constexpr u32 sht_symtab = 2;
inline constexpr u32 sht_strtab = 3;
inline constexpr u32 sht_nobits = 8;
inline constexpr u32 sht_dynsym = 11;

inline constexpr u64 shf_compressed = 0x800;

// A symbol (Elf64_Sym), 24 bytes.
namespace symbol {
inline constexpr usize size = 24;
inline constexpr usize name = 0;         // st_name, u32
inline constexpr usize info = 4;         // st_info, u8: binding << 4 | type
inline constexpr usize shndx = 6;        // st_shndx, u16
inline constexpr usize value = 8;        // st_value, u64
inline constexpr usize size_field = 16;  // st_size, u64
}  // namespace symbol

inline constexpr u8 stt_func = 2;

}  // namespace elf::format
