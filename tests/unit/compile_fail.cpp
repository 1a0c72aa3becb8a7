// Templates that the build must reject. Compiled once per case by CTest
// (tests/unit/CMakeLists.txt) with -DCASE_<name>; each case must fail to
// compile with a message that names the reason. Without a case the file
// compiles: the control that the command line itself is sound.
#include "Io/print.hpp"

Error compileFailCase(Io::Writer& w) {
    Error err = w.print<"fine {s} {d}\n">("text", 1);
    if (failed(err)) return err;
#if defined(CASE_unterminated_placeholder)
    return w.print<"All your {s">("codebase");
#elif defined(CASE_unmatched_closing_brace)
    return w.print<"All your } codebase">();
#elif defined(CASE_unknown_character)
    return w.print<"{s:*<12q}">("codebase");
#elif defined(CASE_argument_not_given)
    return w.print<"{s} {s}">("codebase");
#elif defined(CASE_argument_unused)
    return w.print<"{s}">("codebase", "extra");
#elif defined(CASE_named_argument)
    return w.print<"{[name]s}">("codebase");
#elif defined(CASE_no_output_for_type)
    return w.print<"{d}">("codebase");
#else
    return Error::none;
#endif
}
