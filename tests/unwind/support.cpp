/*
 * Takes a snapshot of the process's loaded modules on first use and answers module queries from
 * it, reads the calling thread's stack bounds and the executable's sections, and encodes
 * call-frame records byte by byte. The snapshot and the list drawn from it are function-local
 * statics that never change afterwards, so references and pointers into them stay valid, but a
 * module loaded later does not appear. In the builder, a CIE must be written before its FDEs,
 * because its returned offset is what links them to it.
 */
#include "support.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace unwind_test {

namespace {

struct LoadedModule {
    std::string name;
    unwind::Module module;
};

std::vector<LoadedModule> scan() {
    std::vector<LoadedModule> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* out = static_cast<std::vector<LoadedModule>*>(data);
            static_assert(sizeof(ElfW(Phdr)) == sizeof(elf::Phdr));
            Slice<const elf::Phdr> phdrs{reinterpret_cast<const elf::Phdr*>(info->dlpi_phdr),
                                         info->dlpi_phnum};
            out->push_back({info->dlpi_name != nullptr ? info->dlpi_name : "",
                            unwind::moduleOf(phdrs, info->dlpi_addr)});
            // Zero continues the iteration; any other value would end it after this module.
            return 0;
        },
        &found);
    return found;
}

const std::vector<LoadedModule>& scanned() {
    static const std::vector<LoadedModule> modules = scan();
    return modules;
}

}  // namespace

const std::vector<unwind::Module>& loadedModules() {
    // Callers need the modules contiguous to form a slice, so they are copied out from between the
    // names.
    static const std::vector<unwind::Module> modules = [] {
        std::vector<unwind::Module> out;
        for (const LoadedModule& m : scanned()) out.push_back(m.module);
        return out;
    }();
    return modules;
}

const unwind::Module& executableModule() {
    // dl_iterate_phdr reports the main program first, and scan keeps that order.
    return scanned().front().module;
}

const unwind::Module* moduleNamed(const char* fragment) {
    for (const LoadedModule& m : scanned()) {
        if (m.name.find(fragment) != std::string::npos) return &m.module;
    }
    return nullptr;
}

// Must run on the thread whose stack is captured. If the attributes can't be read, base and size
// stay zero and the range is empty.
unwind::StackBounds threadStack() {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
    }
    uintptr_t low = reinterpret_cast<uintptr_t>(base);
    return {low, low + size};
}

// The options point into the vector's storage, so it must outlive them and not grow meanwhile.
unwind::Options optionsFor(const std::vector<unwind::Module>& modules, usize skip) {
    return unwind::Options{
        .modules = {modules.data(), modules.size()}, .stack = threadStack(), .skip = skip};
}

// dladdr searches dynamic symbols only, so a function with internal linkage is not named.
std::string functionAt(uintptr_t address) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) {
        return "";
    }
    return info.dli_sname;
}

std::vector<std::string> frameNames(const std::vector<usize>& frames, bool first_exact) {
    std::vector<std::string> names;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Only frame 0 can be exact. A return address of 0x1005 is looked up at 0x1004, inside the
        // call, since a call may be its function's last instruction.
        names.push_back(functionAt(frames[i] - (i == 0 && first_exact ? 0 : 1)));
    }
    return names;
}

std::vector<u8> executableSection(const char* name) {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    std::vector<u8> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    auto sectionHeader = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, image.data() + header.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    Elf64_Shdr names = sectionHeader(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr sh = sectionHeader(i);
        const char* section_name =
            reinterpret_cast<const char*>(image.data() + names.sh_offset + sh.sh_name);
        // A SHT_NOBITS section takes no room in the file, so its offset and size don't describe
        // bytes to copy.
        if (std::strcmp(section_name, name) == 0 && sh.sh_type != SHT_NOBITS) {
            return {image.begin() + sh.sh_offset, image.begin() + sh.sh_offset + sh.sh_size};
        }
    }
    return {};
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 128 gives 0x80
// 0x01. Zero still gives one byte.
std::vector<u8> FrameBuilder::uleb(u64 value) {
    std::vector<u8> out;
    do {
        u8 byte = value & 0x7f;
        value >>= 7;
        out.push_back(value != 0 ? byte | 0x80 : byte);
    } while (value != 0);
    return out;
}

std::vector<u8> FrameBuilder::sleb(i64 value) {
    std::vector<u8> out;
    while (true) {
        u8 byte = value & 0x7f;
        value >>= 7;
        // The reader extends bit 0x40 as the sign, so the rest must agree with it: -8 ends at once
        // as 0x78, but 64 needs 0xc0 0x00.
        bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : byte | 0x80);
        if (done) return out;
    }
}

void FrameBuilder::put(u64 value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<u8>(value >> (8 * i)));
}

size_t FrameBuilder::begin() {
    size_t start = bytes_.size();
    put32(0);
    return start;
}

void FrameBuilder::finish(size_t start) {
    // The length leaves out its own four bytes: a record of 24 bytes stores 20.
    u32 length = static_cast<u32>(bytes_.size() - start - 4);
    std::memcpy(bytes_.data() + start, &length, 4);
}

size_t FrameBuilder::cie(const std::string& augmentation, const std::vector<u8>& augmentation_data,
                         const std::vector<u8>& instructions, u8 version, i64 data_alignment,
                         u64 code_alignment, u8 address_size) {
    bool debug = kind_ == unwind::SectionKind::debug_frame;
    size_t start = begin();
    // This id is what tells a CIE from an FDE, and each section kind has its own value.
    put32(debug ? 0xffffffff : 0);
    bytes_.push_back(version);
    bytes_.insert(bytes_.end(), augmentation.begin(), augmentation.end());
    bytes_.push_back(0);
    if (version == 4) {
        bytes_.push_back(address_size);
        bytes_.push_back(0);
    }
    append(uleb(code_alignment));
    append(sleb(data_alignment));
    // Version 1 stores the return address column as a plain byte, later versions as ULEB128.
    if (version == 1) {
        bytes_.push_back(16);
    } else {
        append(uleb(16));
    }
    if (!augmentation.empty() && augmentation[0] == 'z') {
        append(uleb(augmentation_data.size()));
        append(augmentation_data);
    }
    append(instructions);
    finish(start);
    return start;
}

size_t FrameBuilder::fde(size_t cie, u64 begin_address, u64 range,
                         const std::vector<u8>& instructions,
                         std::optional<std::vector<u8>> augmentation, u8 address_size) {
    bool debug = kind_ == unwind::SectionKind::debug_frame;
    size_t start = begin();
    size_t id_field = bytes_.size();
    // In .debug_frame this is the CIE's section offset; in .eh_frame it is the distance back from
    // this field. With the CIE at 0 and the FDE at 24, the field lies at 28 and holds 28.
    put32(static_cast<u32>(debug ? cie : id_field - cie));
    put(begin_address, address_size);
    put(range, address_size);
    // An empty vector still writes a zero length, which a 'z' CIE requires; nullopt writes
    // nothing.
    if (augmentation) {
        append(uleb(augmentation->size()));
        append(*augmentation);
    }
    append(instructions);
    finish(start);
    return start;
}

}  // namespace unwind_test
