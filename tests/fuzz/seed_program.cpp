// A small program whose debugging and call-frame information seed the
// fuzzers: a few units' worth of functions in namespaces and classes, an
// inlined one, a template and a lambda, so that its DWARF has nested scopes,
// several line-table files and more than one kind of frame.
#include <cstdio>
#include <cstdlib>

namespace seed {

template <typename T>
T twice(T value) {
    return value + value;
}

struct Counter {
    int count = 0;
    [[gnu::noinline]] int bump(int by) {
        count += twice(by);
        return count;
    }
};

inline int square(int x) {
    return x * x;
}

[[gnu::noinline]] int walk(int depth) {
    if (depth == 0) return square(3);
    auto step = [depth](int x) { return x + depth; };
    return step(walk(depth - 1));
}

}  // namespace seed

int main(int argc, char**) {
    seed::Counter counter;
    counter.bump(argc);
    std::printf("%d %d\n", seed::walk(argc + 2), counter.count);
    return argc > 5 ? EXIT_FAILURE : EXIT_SUCCESS;
}
