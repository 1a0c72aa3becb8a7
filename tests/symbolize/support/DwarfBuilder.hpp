// Debugging information entries written by hand, with an abbreviation of
// their own each, for tests of the .debug_info readers.
#pragma once

#include <string>
#include <vector>

#include "ByteWriter.hpp"
#include "debug/dwarf/Sections.hpp"
#include "debug/dwarf/constants.hpp"

namespace symbolize_test {

struct Attr {
    u64 name = 0;
    u64 form = 0;
    std::vector<u8> value;
    i64 implicit_const = 0;
};

inline Attr attr(u64 name, u64 form, std::vector<u8> value, i64 implicit_const = 0) {
    return {name, form, std::move(value), implicit_const};
}
inline Attr nameAttr(const std::string& s) {
    return attr(dwarf::at::name, dwarf::form::string, cstr(s));
}
// A pc pair: low_pc as an address, high_pc as a length.
inline std::vector<Attr> pcRange(u64 low, u64 length) {
    return {attr(dwarf::at::low_pc, dwarf::form::addr, le(low, 8)),
            attr(dwarf::at::high_pc, dwarf::form::data4, le(length, 4))};
}

class DwarfBuilder {
  public:
    ByteWriter abbrev;
    ByteWriter info;

    // Codes are given 1, 2, 3, ... or, `scrambled`, in a falling and gapped
    // order, as no producer does but any may.
    explicit DwarfBuilder(bool scrambled = false) : scrambled_(scrambled) {}

    // Starts a compile unit of `version` with its own abbreviation table.
    void beginUnit(u16 version, bool is64 = false) {
        is64_ = is64;
        unit_ = info.size();
        abbrev_table_ = abbrev.size();
        next_code_ = 0;
        length_ = info.beginLength(is64);
        info.le16(version);
        if (version >= 5) {
            info.byte(dwarf::ut::compile).byte(8);
            is64 ? info.le64(abbrev_table_) : info.le32(abbrev_table_);
        } else {
            is64 ? info.le64(abbrev_table_) : info.le32(abbrev_table_);
            info.byte(8);
        }
    }

    // Writes an entry and returns its offset in .debug_info.
    u64 die(u64 tag, const std::vector<Attr>& attrs, bool children = false) {
        u64 code = scrambled_ ? 1000 - 7 * next_code_++ : ++next_code_;
        abbrev.uleb(code).uleb(tag).byte(children ? 1 : 0);
        for (const Attr& a : attrs) {
            abbrev.uleb(a.name).uleb(a.form);
            if (a.form == dwarf::form::implicit_const) abbrev.sleb(a.implicit_const);
        }
        abbrev.uleb(0).uleb(0);
        u64 at = info.size();
        info.uleb(code);
        for (const Attr& a : attrs) info.put(a.value);
        return at;
    }
    // Ends the children of the innermost open entry.
    void end() { info.byte(0); }

    void endUnit() {
        info.endLength(length_, is64_);
        abbrev.uleb(0);
    }

    // Offset of the current unit, for unit-relative references.
    u64 unit() const { return unit_; }

    // .debug_info and .debug_abbrev as sections; the others empty.
    dwarf::Sections sections() const {
        dwarf::Sections s;
        s.info = bytesOf(info.bytes);
        s.abbrev = bytesOf(abbrev.bytes);
        return s;
    }

  private:
    bool scrambled_;
    bool is64_ = false;
    u64 unit_ = 0;
    u64 abbrev_table_ = 0;
    u64 next_code_ = 0;
    size_t length_ = 0;
};

}  // namespace symbolize_test
