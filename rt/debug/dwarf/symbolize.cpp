#include "debug/dwarf/symbolize.hpp"

#include "debug/dwarf/Die.hpp"
#include "debug/dwarf/Unit.hpp"
#include "debug/dwarf/find_unit.hpp"
#include "debug/dwarf/function_name.hpp"

namespace dwarf {

SymbolInfo symbolize(Symbolizer& s, u64 address, MutableBytes name_buffer) {
    SymbolInfo info;
    Unit unit;
    Die root;
    if (findUnit(s.sections, s.abbrevs, address, unit, root)) {
        if (unit.stmt_list.present) {
            info.location = lookupLine(s.sections, unit.stmt_list.value, unit.comp_dir, address);
        }
        info.name = writeFunctionName(s.sections, s.abbrevs, unit, address, name_buffer);
    }
    if (!info.location.present) info.location = lookupLineInAnyProgram(s.sections, address);
    return info;
}

}  // namespace dwarf
