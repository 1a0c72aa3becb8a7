#include "debug/dwarf/function_name.hpp"

#include "debug/dwarf/constants.hpp"
#include "debug/dwarf/pc_range.hpp"

namespace dwarf {

namespace {

bool isFunction(u64 t) {
    return t == tag::subprogram || t == tag::inlined_subroutine;
}

// Entries whose names qualify the names of the entries inside them.
bool isScope(u64 t) {
    switch (t) {
        case tag::namespace_:
        case tag::class_type:
        case tag::structure_type:
        case tag::union_type:
        case tag::interface_type:
        case tag::subprogram:
            return true;
        default:
            return false;
    }
}

// Entries with children but without code in their subtrees, by their tag:
// call sites with their parameters, enumerations, array and function types
// and template parameter packs; and where `in_code` is false (outside every
// function) classes, structures and unions with their members. A method of
// a class at namespace scope is only declared in its class; its code has an
// entry outside the class, which names the declaration. Inside a function
// that does not hold: GCC puts the code of a local class's methods (and of
// a lambda's call operator) inside the class.
bool holdsNoCode(u64 t, bool in_code) {
    switch (t) {
        case tag::call_site:
        case tag::gnu_call_site:
        case tag::array_type:
        case tag::enumeration_type:
        case tag::subroutine_type:
        case tag::gnu_template_parameter_pack:
        case tag::gnu_formal_parameter_pack:
            return true;
        case tag::class_type:
        case tag::structure_type:
        case tag::union_type:
            return !in_code;
        default:
            return false;
    }
}

// A declaration, whose children (a function's parameters, say) hold no code.
bool isDeclaration(const Die& die) {
    return die.declaration.present() && die.declaration.value != 0;
}

// Entries that hold code, and so may hold local classes.
bool holdsCode(u64 t) {
    return isFunction(t) || t == tag::lexical_block;
}

Bytes unnamedScope(u64 t) {
    switch (t) {
        case tag::namespace_:
            return literalBytes("(anonymous namespace)");
        case tag::class_type:
            return literalBytes("(anonymous class)");
        case tag::structure_type:
            return literalBytes("(anonymous struct)");
        case tag::union_type:
            return literalBytes("(anonymous union)");
        default:
            return literalBytes("(anonymous)");
    }
}

// The end of a chain of DW_AT_specification and DW_AT_abstract_origin
// references from an entry, and the first DW_AT_name met on the way.
struct Resolved {
    Bytes name;
    bool named = false;
    Unit unit;
    u64 offset = 0;
};

struct Resolver {
    const Sections& sections;
    AbbrevTable& table;
    // References followed so far, for the whole name.
    usize hops = 0;

    bool resolve(const Unit& unit, u64 offset, Resolved& out) {
        out = Resolved{};
        Unit current = unit;
        for (;;) {
            Unit holding;
            Die die;
            if (!unitHolding(sections, table, current, offset, holding)) return false;
            current = holding;
            if (!readDieAt(sections, table, current, offset, die)) return false;
            if (!out.named) {
                if (Optional<Bytes> name = stringValue(sections, current, die.name); name.present) {
                    out.name = name.value;
                    out.named = true;
                }
            }
            out.unit = current;
            out.offset = offset;
            // A completing entry names the declaration it completes; an
            // instance names its abstract entry.
            const FormValue& next =
                die.specification.present() ? die.specification : die.abstract_origin;
            Optional<u64> target = referenceValue(current, next);
            if (!target.present) return true;
            if (++hops > max_reference_hops) return false;
            offset = target.value;
        }
    }
};

}  // namespace

Optional<u64> innermostFunction(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                u64 address, AncestorList& ancestors, FunctionWalkStart* start) {
    loadAbbrevTable(table, sections.abbrev, unit.abbrev_offset);
    Reader r = unitReader(sections, unit);
    Optional<u64> best;
    // The entries open around the current one, which are its ancestors:
    // the walk's depth is their count.
    AncestorList& open = ancestors;
    open.count = 0;
    usize best_depth = 0;
    // The depth of the outermost entry with code around the current one;
    // none while there is none.
    Optional<usize> code_depth;
    if (start != nullptr && start->known) {
        r.seek(start->offset);
        for (usize i = 0; i < start->open_count; ++i) open.entries[i] = start->open[i];
        open.count = start->open_count;
        code_depth = start->code_depth;
    }
    Die die;
    // No function's subtree is skipped on the way: an entry's code may lie
    // outside the code of the function around it (GCC puts the methods of a
    // local class inside the function that declares the class). Subtrees
    // without code (holdsNoCode, declarations) are skipped by DW_AT_sibling
    // where the producer gives it, as GCC does, which leaves most of a C++
    // unit's entries unread. Once a function holds the address, only its own
    // subtree can hold an inner one, so the walk ends with that subtree; the
    // entries open then are still the function's ancestors.
    Abbrev abbrev{};
    while (!r.atEnd()) {
        // Values are read for functions with code (to see whether their code
        // holds the address) or with children (to see whether they are
        // declarations), and for subtrees that may be passed over (for
        // DW_AT_sibling); other entries' values are skipped.
        if (!readDieHead(r, table, die, abbrev)) return {};
        // The unit's root has code of course: the start is the first entry
        // inside it with code.
        if (start != nullptr && !start->known && abbrev.code != 0 && abbrev.has_code &&
            open.count > 0 && open.count <= max_walk_start_depth) {
            *start = FunctionWalkStart{true, die.offset, open.count, {}, code_depth};
            for (usize i = 0; i < open.count; ++i) start->open[i] = open.entries[i];
        }
        bool function = isFunction(die.tag) && (abbrev.has_code || die.has_children);
        bool skippable = die.has_children && holdsNoCode(die.tag, code_depth.present);
        if (abbrev.code != 0) {
            bool read = skippable || function ? readDieValues(r, unit.encoding, table, abbrev, die)
                                              : skipDieValues(r, unit.encoding, table, abbrev);
            if (!read) return {};
        }
        if (die.tag == 0) {
            if (open.count > 0) --open.count;
            if (code_depth.present && open.count <= code_depth.value) code_depth = {};
            if (best.present && open.count <= best_depth) {
                open.count = best_depth;
                return best;
            }
            continue;
        }
        bool candidate = function && abbrev.has_code &&
                         (!best.present || open.count > best_depth) &&
                         dieContains(sections, unit, die, address);
        if (!die.has_children) {
            if (candidate) return die.offset;
            continue;
        }
        if (!candidate && (skippable || (function && isDeclaration(die)))) {
            Optional<u64> sibling = referenceValue(unit, die.sibling);
            if (sibling.present && sibling.value > die.offset && sibling.value < unit.end) {
                r.seek(sibling.value);
                continue;
            }
        }
        if (candidate) {
            best = die.offset;
            best_depth = open.count;
        }
        if (!code_depth.present && holdsCode(die.tag)) code_depth = open.count;
        if (open.count == max_die_depth) return {};
        open.entries[open.count++] = {die.offset, die.tag};
    }
    if (best.present) open.count = best_depth;
    return best;
}

Optional<u64> innermostFunction(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                u64 address) {
    AncestorList ancestors;
    return innermostFunction(sections, table, unit, address, ancestors);
}

Optional<Written> writeQualifiedName(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                     u64 offset, MutableBytes out, const AncestorList* known) {
    Resolver resolver{sections, table};
    Bytes components[max_name_components];
    usize count = 0;
    Resolved function;
    if (!resolver.resolve(unit, offset, function) || !function.named) return {};
    components[count++] = function.name;

    // Qualify by the scopes around the end of the chain; a scope that is
    // itself completed elsewhere (an out-of-line class, a function holding a
    // local class) continues with the scopes around what it completes. Each
    // such move follows a reference, so max_reference_hops bounds the loop.
    Unit current_unit = function.unit;
    u64 current = function.offset;
    // The caller's list serves while the chain has not left the entry.
    const AncestorList* given = function.offset == offset ? known : nullptr;
    AncestorList found;
    for (bool moved = true; moved;) {
        moved = false;
        const AncestorList* ancestors = given;
        given = nullptr;
        if (ancestors == nullptr) {
            if (!findAncestors(sections, table, current_unit, current, found)) return {};
            ancestors = &found;
        }
        for (usize i = ancestors->count; i-- > 0;) {
            const Ancestor& a = ancestors->entries[i];
            if (!isScope(a.tag)) continue;
            Resolved scope;
            if (!resolver.resolve(current_unit, a.offset, scope)) return {};
            if (count == max_name_components) return {};
            components[count++] = scope.named ? scope.name : unnamedScope(a.tag);
            if (scope.offset != a.offset) {
                current_unit = scope.unit;
                current = scope.offset;
                moved = true;
                break;
            }
        }
    }

    TextBuffer text{out};
    for (usize i = count; i-- > 0;) {
        text.append(components[i]);
        if (i > 0) text.append(literalBytes("::"));
    }
    return text.written();
}

Optional<Written> writeFunctionName(const Sections& sections, AbbrevTable& table, const Unit& unit,
                                    u64 address, MutableBytes out, FunctionWalkStart* start) {
    AncestorList ancestors;
    Optional<u64> function = innermostFunction(sections, table, unit, address, ancestors, start);
    if (!function.present) return {};
    return writeQualifiedName(sections, table, unit, function.value, out, &ancestors);
}

}  // namespace dwarf
