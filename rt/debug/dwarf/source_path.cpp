#include "debug/dwarf/source_path.hpp"

namespace dwarf {

namespace {

bool isAbsolute(Bytes path) {
    return !path.empty() && path[0] == '/';
}

// Appends `component` to the path in `text`, after a "/" unless the path is empty
// or already ends in one.
void appendComponent(TextBuffer& text, Bytes component) {
    if (component.empty()) return;
    if (text.len > 0 && text.out[text.len - 1] != '/') text.append(literalBytes("/"));
    text.append(component);
}

}  // namespace

Written writeSourcePath(const SourceLocation& location, MutableBytes out) {
    TextBuffer text{out};
    if (!isAbsolute(location.file_name)) {
        if (!isAbsolute(location.directory)) appendComponent(text, location.comp_dir);
        appendComponent(text, location.directory);
    }
    appendComponent(text, location.file_name);
    return text.written();
}

}  // namespace dwarf
