// Io::File::Writer on real descriptors: one vectored write per drain, the
// 16-piece limit, splats, short writes, write errors and their mapping,
// positional mode, failure mode, flush and rebase, and the debug build's
// reports of errors it does not expect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Io/File_Writer.hpp"
#include "Io/Writer.hpp"
#include "Io/print.hpp"
#include "Progress/stderr.hpp"
#include "builtin/StackTrace.hpp"
#include "support.hpp"

using unit::bytesOf;

namespace {

// 36 bytes, the count the pos checks below expect: 9 before the placeholder, 8 for "codebase" and
// 19 after it.
constexpr std::string_view greeting = "All your codebase are belong to us.\n";

// A file writer with a buffer of its own.
struct FileWriter {
    Io::File::Writer fw;
    std::vector<u8> storage;

    // The spare byte keeps storage.data() pointing at real memory when buffer_size is 0. The
    // writer is told of buffer_size bytes only, so a size of 0 makes it unbuffered.
    FileWriter(int fd, Io::File::Mode mode, usize buffer_size)
        : fw(Io::File::writer(fd, mode)), storage(buffer_size + 1) {
        fw.interface.buffer = {storage.data(), buffer_size};
    }
    Io::Writer& w() { return fw.interface; }
    // Copies straight behind the bytes already buffered, without the writer's own functions, so
    // that no drain can happen while a test sets up its state. The bytes must fit: a failed
    // assertion leaves this helper only, and the test runs on without them.
    void preload(std::string_view bytes) {
        ASSERT_LE(fw.interface.end + bytes.size(), fw.interface.buffer.len);
        std::memcpy(fw.interface.buffer.ptr + fw.interface.end, bytes.data(), bytes.size());
        fw.interface.end += bytes.size();
    }
    std::string buffered() const {
        return std::string(reinterpret_cast<const char*>(fw.interface.buffer.ptr), fw.interface.end);
    }
    // Calls the drain with `slices` and `splat`.
    Result<usize> drain(const std::vector<std::string>& slices, usize splat) {
        std::vector<Bytes> data;
        for (const std::string& s : slices) data.push_back(bytesOf(s));
        // Goes through the vtable rather than writeAll, so a test sees the result of exactly one
        // drain, including how much it left untaken.
        return fw.interface.vtable->drain(&fw.interface, {data.data(), data.size()}, splat);
    }
};

// A connected pair of sequenced-packet sockets: every write is one message,
// so one received message is one vectored write.
struct PacketPair {
    int writer_fd = -1;
    int reader_fd = -1;
    PacketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0)
            << std::strerror(errno);
        writer_fd = fds[0];
        reader_fd = fds[1];
    }
    ~PacketPair() {
        close(writer_fd);
        close(reader_fd);
    }
    // The next message; fails the test when there is none.
    std::string next() {
        unit::Message m = unit::receiveMessage(reader_fd);
        EXPECT_TRUE(m.received) << "expected one more write";
        return m.bytes;
    }
    bool nothingMore() { return !unit::receiveMessage(reader_fd).received; }
};

// One-letter slices make the piece count readable from the message: letters(20) gives "a" to "t",
// so the last letter received shows which slice was the last one taken.
std::vector<std::string> letters(usize n, char first = 'a') {
    std::vector<std::string> out;
    for (usize i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>(first + i)));
    return out;
}

// Joins the half-open range [from, to), cut off at the end of `pieces`. joined(letters(20), 0, 15)
// is "abcdefghijklmno".
std::string joined(const std::vector<std::string>& pieces, usize from = 0, usize to = SIZE_MAX) {
    std::string out;
    for (usize i = from; i < pieces.size() && i < to; ++i) out += pieces[i];
    return out;
}

// The debug build's reports of unknown error numbers in `written` (what
// descriptor 2 received), in order: each is a line "unexpected errno: N"
// (followed by the report's stack trace, whose lines are not looked at).
// The optimised build writes none. `written` must begin with a report.
void expectReports(const std::string& written, const std::vector<int>& errnos) {
    if constexpr (!builtin::debug_build) {
        EXPECT_EQ(written, "") << "the optimised build reports nothing";
        return;
    }
    std::vector<int> found;
    const std::string head = "unexpected errno: ";
    usize at = 0;
    // Walks the output line by line. A line that starts with the head adds its number to `found`,
    // so "unexpected errno: 107" adds 107; other lines are passed over as stack trace, except at
    // offset 0, where a report must stand.
    while (at < written.size()) {
        usize eol = written.find('\n', at);
        std::string line = written.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        if (line.rfind(head, 0) == 0) {
            found.push_back(std::atoi(line.c_str() + head.size()));
        } else if (at == 0) {
            ADD_FAILURE() << "the output does not begin with a report: " << written;
        }
        if (eol == std::string::npos) break;
        at = eol + 1;
    }
    // Compares count and order as well as values, so a repeated report fails here too.
    EXPECT_EQ(found, errnos) << written;
    // "GREETING" is what StderrHoldsBytes puts in the standard-error writer's buffer. Finding it
    // here would mean that a report had flushed bytes that were not its own.
    EXPECT_EQ(written.find("GREETING"), std::string::npos) << "held bytes were written: " << written;
    if (!written.empty()) {
        EXPECT_EQ(written.back(), '\n');
    }
}

// ---------------------------------------------------------------------------
// One vectored write per drain.

TEST(FileWriterDrain, WritesBufferAndDataInOneWrite) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 16);
    f.preload("HEAD");
    // Splat 2 writes the last slice twice: 3 + 3 + 2 * 3 = 12 bytes of data. With the 4 buffered
    // bytes in front, pos ends at 16.
    Result<usize> r = f.drain({"abc", "def", "ghi"}, 2);
    ASSERT_EQ(r.err, Error::none);
    EXPECT_EQ(r.value, 12u) << "bytes of data taken, the buffered ones not counted";
    EXPECT_EQ(pair.next(), "HEADabcdefghighi");
    EXPECT_TRUE(pair.nothingMore());
    EXPECT_EQ(f.w().end, 0u);
    EXPECT_EQ(f.fw.pos, 16u);
    EXPECT_FALSE(f.fw.write_err.present);
}

TEST(FileWriterDrain, AtMost16PiecesTheRestIsLeftForTheNextCall) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 16);
    f.preload("B");
    std::vector<std::string> data = letters(20);
    // The buffer and 15 data slices make 16 pieces.
    Result<usize> r = f.drain(data, 1);
    ASSERT_EQ(r.err, Error::none);
    EXPECT_EQ(r.value, 15u);
    EXPECT_EQ(pair.next(), "B" + joined(data, 0, 15));
    EXPECT_TRUE(pair.nothingMore());
    // The caller hands over the rest.
    std::vector<std::string> rest(data.begin() + 15, data.end());
    r = f.drain(rest, 1);
    ASSERT_EQ(r.err, Error::none);
    EXPECT_EQ(r.value, 5u);
    EXPECT_EQ(pair.next(), joined(rest));
    // 1 buffered byte and 15 of data from the first call, then 5 from the second.
    EXPECT_EQ(f.fw.pos, 21u);
}

TEST(FileWriterDrain, PieceLimitTable) {
    struct Case {
        const char* buffered;
        usize slices;  // one-letter data slices a, b, ...; the last one the splat pattern
        usize splat;
        // Bytes of data only. The buffered bytes are in `message` but not in this count.
        usize taken;
        std::string message;  // the one write
    };
    // For the row "XY", 3, 20: the buffer, a and b use 3 of the 16 pieces, which leaves 13 for the
    // 20 repetitions of c. The drain reports 2 + 13 = 15 bytes taken.
    const Case cases[] = {
        {"", 16, 1, 16, "abcdefghijklmnop"},   // exactly 16 pieces
        {"", 17, 1, 16, "abcdefghijklmnop"},   // the pattern finds no room
        {"XY", 16, 1, 15, "XYabcdefghijklmno"},  // the buffer is a piece too
        {"", 15, 10, 16, "abcdefghijklmnoo"},  // 14 slices + 2 of the 10 repetitions
        {"XY", 3, 20, 15, "XYab" + std::string(13, 'c')},
        {"", 1, 16, 16, std::string(16, 'a')},
        {"", 1, 17, 16, std::string(16, 'a')},
        {"", 2, 0, 1, "a"},  // splat 0: the last slice is not written at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffered \"" << c.buffered << "\", " << c.slices
                                        << " slices, splat " << c.splat);
        // A new socket pair and writer for each row, so that neither an unread message nor
        // buffered bytes carry over into the next one.
        PacketPair pair;
        FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 16);
        f.preload(c.buffered);
        Result<usize> r = f.drain(letters(c.slices), c.splat);
        ASSERT_EQ(r.err, Error::none);
        EXPECT_EQ(r.value, c.taken);
        EXPECT_EQ(pair.next(), c.message);
        EXPECT_TRUE(pair.nothingMore());
        EXPECT_EQ(f.w().end, 0u);
    }
}

TEST(FileWriterDrain, EmptySlicesTakeNoPiece) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 16);
    std::vector<std::string> data;
    // Even indexes give an empty slice, odd ones the letters "a" (1) to "j" (19). Were the empty
    // slices counted, the limit of 16 would be reached before the pattern "Z"; without them the
    // drain needs 10 + 3 = 13 pieces.
    for (int i = 0; i < 20; ++i) data.push_back(i % 2 == 0 ? "" : std::string(1, 'a' + i / 2));
    data.push_back("Z");
    // 10 non-empty slices and the pattern: all fit.
    Result<usize> r = f.drain(data, 3);
    ASSERT_EQ(r.err, Error::none);
    EXPECT_EQ(r.value, 13u);
    EXPECT_EQ(pair.next(), "abcdefghijZZZ");
}

TEST(FileWriterDrain, NothingToWriteMakesNoSystemCall) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 16);
    // Three ways to have no bytes: an empty pattern, empty slices with an empty pattern repeated,
    // and a non-empty pattern repeated 0 times.
    Result<usize> r = f.drain({""}, 1);
    ASSERT_EQ(r.err, Error::none);
    EXPECT_EQ(r.value, 0u);
    r = f.drain({"", ""}, 5);
    EXPECT_EQ(r.value, 0u);
    r = f.drain({"a"}, 0);
    EXPECT_EQ(r.value, 0u);
    // A zero-length write would have sent an empty message.
    EXPECT_TRUE(pair.nothingMore());
    EXPECT_EQ(f.fw.pos, 0u);
}

TEST(FileWriterDrain, TheGreetingInOneWriteThroughA64ByteBuffer) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 64);
    // The 36 bytes fit the 64-byte buffer, so print only copies them and the one write comes from
    // flush.
    ASSERT_EQ((f.w().print<"All your {s} are belong to us.\n">("codebase")), Error::none);
    EXPECT_TRUE(pair.nothingMore()) << "still buffered";
    ASSERT_EQ(f.w().flush(), Error::none);
    EXPECT_EQ(pair.next(), greeting);
    EXPECT_TRUE(pair.nothingMore());
    EXPECT_EQ(f.w().end, 0u);
    EXPECT_EQ(f.fw.pos, 36u);
}

TEST(FileWriterDrain, TheGreetingUnbufferedIsThreeWrites) {
    PacketPair pair;
    // With no room to buffer, each part of the format string and the argument goes out in its own
    // drain.
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 0);
    ASSERT_EQ((f.w().print<"All your {s} are belong to us.\n">("codebase")), Error::none);
    EXPECT_EQ(pair.next(), "All your ");
    EXPECT_EQ(pair.next(), "codebase");
    EXPECT_EQ(pair.next(), " are belong to us.\n");
    EXPECT_TRUE(pair.nothingMore());
}

TEST(FileWriterDrain, ThroughAPipe) {
    unit::Pipe pipe;
    // A 10-byte buffer cannot hold the 36 bytes, so print has to drain on the way. A pipe keeps no
    // message borders, hence only the joined bytes and the total in pos are checked.
    FileWriter f(pipe.write_fd, Io::File::Mode::streaming, 10);
    ASSERT_EQ((f.w().print<"All your {s} are belong to us.\n">("codebase")), Error::none);
    ASSERT_EQ(f.w().flush(), Error::none);
    EXPECT_EQ(pipe.drain(), greeting);
    EXPECT_EQ(f.fw.pos, 36u);
}

TEST(FileWriterDrain, SplatByteAllThroughTheFileDrain) {
    unit::Pipe pipe;
    FileWriter f(pipe.write_fd, Io::File::Mode::streaming, 0);
    // 100 is well over the 16 repetitions one drain takes of a one-byte pattern, so the result
    // shows whether the writer goes on until the whole splat is out.
    ASSERT_EQ(f.w().splatByteAll('#', 100), Error::none);
    EXPECT_EQ(pipe.drain(), std::string(100, '#'));
    // A width of 41 leaves 38 bytes around the 3 of "mid", 19 on each side.
    ASSERT_EQ(f.w().alignBuffer(bytesOf("mid"), 41, fmt::Alignment::center, '.'), Error::none);
    EXPECT_EQ(pipe.drain(), std::string(19, '.') + "mid" + std::string(19, '.'));
}

// ---------------------------------------------------------------------------
// Short writes: a one-page pipe, nearly full, non-blocking. A write longer
// than a page is not atomic, and the kernel merges the part of it beyond
// whole pages into the last page if it fits there; then the pipe is full and
// the write returns short.

struct NearlyFullPipe {
    unit::Pipe pipe;
    usize prefill;
    // `pipe` is declared before `prefill` and so exists by the time the body runs. For 6 free
    // bytes the prefill is 4090.
    explicit NearlyFullPipe(usize free_bytes) : prefill(4096 - free_bytes) {
        // F_SETPIPE_SZ returns the size the kernel really set, which may be larger than asked for.
        // With a larger pipe, the free space worked out from 4096 would be wrong.
        int size = fcntl(pipe.write_fd, F_SETPIPE_SZ, 4096);
        EXPECT_EQ(size, 4096) << std::strerror(errno);
        // Nobody reads the pipe while the writer under test runs, so a blocking write that did not
        // fit would hang. Non-blocking, it returns short or fails with EAGAIN.
        unit::setNonBlocking(pipe.write_fd, true);
        std::string fill(prefill, 'F');
        EXPECT_EQ(write(pipe.write_fd, fill.data(), fill.size()), static_cast<ssize_t>(prefill));
    }
    // What the writer added behind the prefill.
    std::string written() {
        // Empties the pipe, prefill included, so a test can call this only once.
        std::string all = pipe.drain();
        EXPECT_GE(all.size(), prefill);
        EXPECT_EQ(all.substr(0, prefill), std::string(prefill, 'F'));
        return all.size() >= prefill ? all.substr(prefill) : "";
    }
};

TEST(FileWriterShortWrite, TheUnwrittenTailOfTheBufferStaysAtItsFront) {
    NearlyFullPipe p(6);
    FileWriter f(p.pipe.write_fd, Io::File::Mode::streaming, 16);
    f.preload("0123456789");
    // 10 buffered + 8186 data = 8196 bytes: the 4 beyond two pages are merged.
    std::string data(8186, 'd');
    Result<usize> r = f.drain({data}, 1);
    ASSERT_EQ(r.err, Error::none);
    std::string got = p.written();
    // How much is merged is the kernel's choice, so the checks accept 1 to 9 bytes and derive the
    // rest from k. With k = 4, "0123" is in the pipe, "456789" has moved to the front of the
    // buffer, end is 6 and pos is 4.
    usize k = got.size();
    ASSERT_GT(k, 0u) << "the kernel took nothing";
    ASSERT_LT(k, 10u) << "the kernel took more than the buffered bytes";
    EXPECT_EQ(got, std::string("0123456789").substr(0, k));
    EXPECT_EQ(r.value, 0u) << "no byte of data was taken";
    EXPECT_EQ(f.w().end, 10 - k);
    EXPECT_EQ(f.buffered(), std::string("0123456789").substr(k));
    EXPECT_EQ(f.fw.pos, k);
}

TEST(FileWriterShortWrite, PartOfTheDataTaken) {
    NearlyFullPipe p(6);
    FileWriter f(p.pipe.write_fd, Io::File::Mode::streaming, 16);
    f.preload("ab");
    // 2 + 8195 = 8197 bytes: 5 merged, the buffered 2 and 3 of the data.
    std::string data = "XYZ" + std::string(8192, 'd');
    Result<usize> r = f.drain({data}, 1);
    ASSERT_EQ(r.err, Error::none);
    std::string got = p.written();
    // More than 2 bytes means that the buffer went out whole and the cut falls within the data.
    // For 5 bytes the pipe has "abXYZ", the drain returns 3 and the buffer is empty.
    ASSERT_GT(got.size(), 2u);
    ASSERT_LT(got.size(), 8197u);
    EXPECT_EQ(got, ("ab" + data).substr(0, got.size()));
    EXPECT_EQ(r.value, got.size() - 2);
    EXPECT_EQ(f.w().end, 0u);
}

TEST(FileWriterShortWrite, WriteAllCarriesOnAfterAShortWrite) {
    NearlyFullPipe p(6);
    FileWriter f(p.pipe.write_fd, Io::File::Mode::streaming, 16);
    f.preload("0123456789");
    std::string data(8186, 'd');
    // The first drain is short; the second meets a full pipe: EAGAIN.
    EXPECT_EQ(f.w().writeAll(bytesOf(data)), Error::WriteFailed);
    ASSERT_TRUE(f.fw.write_err.present);
    EXPECT_EQ(f.fw.write_err.value, Error::WouldBlock);
    std::string got = p.written();
    // The failed second drain takes nothing, so the buffer lacks just what the first one wrote: 4
    // bytes written leave "456789".
    EXPECT_EQ(f.buffered(), std::string("0123456789").substr(got.size()));
}

// ---------------------------------------------------------------------------
// Write errors: WriteFailed from the generic writer, the system error kept in
// write_err, the buffered bytes kept.

void expectWriteError(int fd, Error expected) {
    // Shared checks for a descriptor whose first write fails. The 4 held bytes and the 10 new ones
    // do not fit in a buffer of 8, so writeAll has to drain instead of just copying.
    FileWriter f(fd, Io::File::Mode::streaming, 8);
    f.preload("held");
#if MARLOBE_DEBUG
    unit::TraceScope trace(8);
#endif
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::WriteFailed);
    ASSERT_TRUE(f.fw.write_err.present);
    EXPECT_EQ(f.fw.write_err.value, expected);
    // Keeping the held bytes means that a caller loses nothing from the buffer through a failed
    // write.
    EXPECT_EQ(f.buffered(), "held");
    EXPECT_EQ(f.fw.pos, 0u);
    // The writer keeps an error field for each kind of operation, and a failed write may set
    // write_err alone.
    EXPECT_FALSE(f.fw.sendfile_err.present);
    EXPECT_FALSE(f.fw.copy_file_range_err.present);
    EXPECT_FALSE(f.fw.fcopyfile_err.present);
    EXPECT_FALSE(f.fw.seek_err.present);
#if MARLOBE_DEBUG
    // The drain's entry and writeAll's.
    ASSERT_EQ(trace.index(), 2u);
    // Entries stand in the order the error passed through: the drain that met it first, then
    // writeAll, which handed it on.
    EXPECT_NE(unit::symbolOf(trace.entries()[1]).name.find("Io::Writer::writeAll"),
              std::string::npos);
#endif
}

TEST(FileWriterErrors, BrokenPipe) {
    unit::Pipe pipe;
    // With the read end gone, a write fails with EPIPE. The kernel also raises SIGPIPE, so this
    // test depends on that signal not ending the process.
    pipe.closeRead();
    expectWriteError(pipe.write_fd, Error::BrokenPipe);
}

TEST(FileWriterErrors, ClosedDescriptorIsNotOpenForWriting) {
    expectWriteError(unit::closedDescriptor(), Error::NotOpenForWriting);
}

TEST(FileWriterErrors, ReadOnlyDescriptorIsNotOpenForWriting) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Linux answers EBADF for a descriptor opened read-only as well as for a closed one, so both
    // tests expect the same error.
    expectWriteError(fd, Error::NotOpenForWriting);
    close(fd);
}

TEST(FileWriterErrors, DevFullIsNoSpaceLeft) {
    // Every write to this device fails with ENOSPC, which saves filling a real file system.
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    expectWriteError(fd, Error::NoSpaceLeft);
    close(fd);
}

TEST(FileWriterErrors, FullNonBlockingPipeWouldBlock) {
    // 0 free bytes: the prefill takes the whole page, and even the first byte finds no room.
    NearlyFullPipe p(0);
    expectWriteError(p.pipe.write_fd, Error::WouldBlock);
    EXPECT_EQ(p.written(), "");
}

TEST(FileWriterErrors, UnconnectedDatagramSocketNeedsADestination) {
    // A datagram socket without a peer has no address to send to, and a plain write cannot name
    // one: EDESTADDRREQ.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    expectWriteError(fd, Error::DestinationAddressRequired);
    close(fd);
}

TEST(FileWriterErrors, AnUnknownErrnoIsUnexpected) {
    // An unconnected Unix stream socket: ENOTCONN, which the mapping does not
    // know. Debug build: reported on descriptor 2 first.
    unit::Pipe report;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        // The inner block limits the redirect to the failing write; the report is read from the
        // pipe after it.
        unit::StderrRedirect redirect(report.write_fd);
        expectWriteError(fd, Error::Unexpected);
    }
    close(fd);
    expectReports(report.drain(), {107});
}

// ---------------------------------------------------------------------------
// Modes.

struct TempFile {
    std::string path;
    int fd = -1;
    TempFile() {
        // mkstemp puts the chosen name over the X characters, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/marlobe_unit_XXXXXX";
        fd = mkstemp(name);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        path = name;
    }
    ~TempFile() {
        close(fd);
        unlink(path.c_str());
    }
    // Reads with pread at its own offset, because the tests check the descriptor's offset
    // afterwards and a plain read would move it. Loops until end of file or an error.
    std::string contents() const {
        std::string out;
        char chunk[4096];
        off_t at = 0;
        for (;;) {
            ssize_t n = pread(fd, chunk, sizeof chunk, at);
            if (n <= 0) break;
            out.append(chunk, static_cast<usize>(n));
            at += n;
        }
        return out;
    }
};

TEST(FileWriterModes, PositionalWritesAtPosWithoutMovingTheOffset) {
    for (Io::File::Mode mode : {Io::File::Mode::positional, Io::File::Mode::positional_reading}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempFile file;
        ASSERT_EQ(write(file.fd, "..........", 10), 10);
        // The descriptor's offset (2) and pos (5) differ on purpose: a write that used the offset
        // would put "abc" at 2 and show up in the contents.
        ASSERT_EQ(lseek(file.fd, 2, SEEK_SET), 2);
        FileWriter f(file.fd, mode, 0);
        f.fw.pos = 5;
        ASSERT_EQ(f.w().writeAll(bytesOf("abc")), Error::none);
        EXPECT_EQ(f.fw.pos, 8u);
        ASSERT_EQ(f.w().writeAll(bytesOf("XY")), Error::none);
        EXPECT_EQ(f.fw.pos, 10u);
        EXPECT_EQ(file.contents(), ".....abcXY");
        EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 2) << "the descriptor's offset must not move";
    }
}

TEST(FileWriterModes, PositionalWritesBufferAndDataTogether) {
    TempFile file;
    FileWriter f(file.fd, Io::File::Mode::positional, 4);
    f.fw.pos = 3;
    f.preload("mn");
    // 2 buffered and 4 new bytes exceed the buffer of 4, so all 6 go out at offset 3 and pos ends
    // at 9. Bytes 0 to 2 were never written and read back as zeros.
    ASSERT_EQ(f.w().writeAll(bytesOf("opqr")), Error::none);
    EXPECT_EQ(f.fw.pos, 9u);
    EXPECT_EQ(file.contents(), std::string(3, '\0') + "mnopqr");
    EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 0);
}

TEST(FileWriterModes, PositionalOffsetBeyond4GiB) {
    TempFile file;
    FileWriter f(file.fd, Io::File::Mode::positional, 0);
    // The extra 5 exposes an offset cut to 32 bits: the bytes would land at 5 instead of
    // 4294967301, and the size check below would fail.
    const u64 at = (u64{1} << 32) + 5;
    f.fw.pos = at;
    Error err = f.w().writeAll(bytesOf("far"));
    if (err != Error::none && f.fw.write_err.present && f.fw.write_err.value == Error::FileTooBig) {
        GTEST_SKIP() << "the temporary file system does not take files this large";
    }
    ASSERT_EQ(err, Error::none);
    EXPECT_EQ(f.fw.pos, at + 3);
    char got[3] = {};
    EXPECT_EQ(pread(file.fd, got, 3, static_cast<off_t>(at)), 3);
    EXPECT_EQ(std::string(got, 3), "far");
    struct stat st{};
    ASSERT_EQ(fstat(file.fd, &st), 0);
    EXPECT_EQ(static_cast<u64>(st.st_size), at + 3);
}

TEST(FileWriterModes, StreamingWritesAtTheOffsetAndCountsPos) {
    TempFile file;
    ASSERT_EQ(write(file.fd, "0123456789", 10), 10);
    // The write replaces bytes 4 and 5, and the offset moves on to 6. pos starts at 100, far from
    // the offset, to show that it does not choose the place and only grows by 2.
    ASSERT_EQ(lseek(file.fd, 4, SEEK_SET), 4);
    FileWriter f(file.fd, Io::File::Mode::streaming, 0);
    f.fw.pos = 100;  // only a count in streaming mode
    ASSERT_EQ(f.w().writeAll(bytesOf("ab")), Error::none);
    EXPECT_EQ(file.contents(), "0123ab6789");
    EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 6);
    EXPECT_EQ(f.fw.pos, 102u);
}

TEST(FileWriterModes, FailureModeFailsEveryDrain) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::failure, 8);
    f.preload("held");
    Result<usize> r = f.drain({"abc"}, 1);
    EXPECT_EQ(r.err, Error::WriteFailed);
    // 4 held and 10 new bytes exceed the buffer of 8, so this call needs a drain. The "ok" further
    // down brings the buffer to 6 bytes and needs none.
    EXPECT_EQ(f.w().writeAll(bytesOf("0123456789")), Error::WriteFailed);
    EXPECT_EQ(f.w().flush(), Error::WriteFailed);
    // Nothing written, nothing taken from the buffer, no system error.
    EXPECT_TRUE(pair.nothingMore());
    EXPECT_EQ(f.buffered(), "held");
    EXPECT_FALSE(f.fw.write_err.present);
    EXPECT_EQ(f.fw.pos, 0u);
    // What fits is still copied: only drains fail.
    EXPECT_EQ(f.w().writeAll(bytesOf("ok")), Error::none);
    EXPECT_EQ(f.buffered(), "heldok");
}

// ---------------------------------------------------------------------------
// flush, rebase.

TEST(FileWriterFlush, DrainsUntilEmpty) {
    PacketPair pair;
    FileWriter f(pair.writer_fd, Io::File::Mode::streaming, 32);
    // Nothing buffered: no write at all.
    ASSERT_EQ(f.w().flush(), Error::none);
    EXPECT_TRUE(pair.nothingMore());
    f.preload("0123456789abcdefghij");
    ASSERT_EQ(f.w().flush(), Error::none);
    EXPECT_EQ(pair.next(), "0123456789abcdefghij");
    EXPECT_TRUE(pair.nothingMore());
    EXPECT_EQ(f.w().end, 0u);
}

TEST(FileWriterFlush, MoreThanThePipeHoldsWithAReader) {
    // A blocking one-page pipe and a reader: the flush of 6000 buffered bytes
    // waits for room and completes. (Repeated short drains: WriterFlush.)
    unit::Pipe pipe;
    // The pipe must block here, so that the flush waits for the reader instead of failing with
    // EAGAIN.
    unit::setNonBlocking(pipe.write_fd, false);
    ASSERT_EQ(fcntl(pipe.write_fd, F_SETPIPE_SZ, 4096), 4096);
    FileWriter f(pipe.write_fd, Io::File::Mode::streaming, 6000);
    std::string text;
    for (int i = 0; i < 6000; ++i) text += static_cast<char>('a' + i % 26);
    f.preload(text);
    std::string got;
    // If the flush never finished, or the reader waited for bytes that never came, the test would
    // hang; the watchdog bounds that to 30 seconds.
    unit::runWithWatchdog(
        std::chrono::seconds(30),
        [&] {
            std::thread reader([&] {
                char chunk[1000];
                // Counts bytes instead of waiting for end of file, which cannot come while this
                // process still has the write end open.
                while (got.size() < text.size()) {
                    ssize_t n = read(pipe.read_fd, chunk, sizeof chunk);
                    if (n <= 0) break;
                    got.append(chunk, static_cast<usize>(n));
                }
            });
            EXPECT_EQ(f.w().flush(), Error::none);
            // `got` has no lock: the reader alone touches it until this join, and the check after
            // it reads the finished string.
            reader.join();
        },
        "flush through a slow pipe");
    EXPECT_EQ(got, text);
    EXPECT_EQ(f.w().end, 0u);
    EXPECT_EQ(f.fw.pos, 6000u);
}

TEST(FileWriterRebase, KeepsThePreservedTail) {
    unit::Pipe pipe;
    FileWriter f(pipe.write_fd, Io::File::Mode::streaming, 16);
    f.preload("abcdefghijkl");
    // The 4 asks for the last 4 of the 12 buffered bytes to be kept. The 8 before them are written
    // and counted in pos, and "ijkl" moves to the front of the buffer.
    ASSERT_EQ(f.w().vtable->rebase(&f.w(), 4, 10), Error::none);
    EXPECT_EQ(pipe.drain(), "abcdefgh");
    EXPECT_EQ(f.buffered(), "ijkl");
    EXPECT_EQ(f.fw.pos, 8u);
}

TEST(FileWriterRebase, AfterAShortWriteTheTailFollowsTheUnwrittenHead) {
    NearlyFullPipe p(3);
    FileWriter f(p.pipe.write_fd, Io::File::Mode::streaming, 16);
    f.preload("abcdefghijkl");
    // The head (8 bytes) is shorter than a page: the write is atomic and does
    // not fit in 3 bytes, so the pipe refuses it whole: EAGAIN.
    EXPECT_EQ(f.w().vtable->rebase(&f.w(), 4, 10), Error::WriteFailed);
    ASSERT_TRUE(f.fw.write_err.present);
    EXPECT_EQ(f.fw.write_err.value, Error::WouldBlock);
    EXPECT_EQ(f.buffered(), "abcdefghijkl") << "a failed rebase keeps head and tail";
    // The pipe's side of the same rule: since the whole head is still buffered, none of it may
    // have been written, or a retry would send it twice.
    EXPECT_EQ(p.written(), "");
}

TEST(FileWriterSendFile, IsUnimplemented) {
    FileWriter f(1, Io::File::Mode::streaming, 0);
    Result<usize> r = f.w().vtable->sendFile(&f.w(), 0, 10);
    // A separate error from WriteFailed, so the result cannot be taken for a write that was tried
    // and failed.
    EXPECT_EQ(r.err, Error::Unimplemented);
}

// ---------------------------------------------------------------------------
// Io::File::writeError.

TEST(FileWriteError, ErrnoMapping) {
    struct Case {
        int errno_value;
        Error expected;
    };
    // EAGAIN and EWOULDBLOCK are the same number on Linux. ENOBUFS and ENOMEM share one error,
    // while EPERM and EACCES stay apart.
    const Case cases[] = {
        {EINVAL, Error::InvalidArgument},
        {EAGAIN, Error::WouldBlock},
        {EWOULDBLOCK, Error::WouldBlock},
        {EBADF, Error::NotOpenForWriting},
        {EDESTADDRREQ, Error::DestinationAddressRequired},
        {EDQUOT, Error::DiskQuota},
        {EFBIG, Error::FileTooBig},
        {EIO, Error::InputOutput},
        {ENOSPC, Error::NoSpaceLeft},
        {EPERM, Error::PermissionDenied},
        {EACCES, Error::AccessDenied},
        {EPIPE, Error::BrokenPipe},
        {ECONNRESET, Error::ConnectionResetByPeer},
        {EBUSY, Error::DeviceBusy},
        {ENXIO, Error::NoDevice},
        {EMSGSIZE, Error::MessageTooBig},
        {ENOBUFS, Error::SystemResources},
        {ENOMEM, Error::SystemResources},
        {ESRCH, Error::ProcessNotFound},
    };
    // Known numbers write nothing to descriptor 2.
    unit::Pipe report;
    {
        unit::StderrRedirect redirect(report.write_fd);
        for (const Case& c : cases) {
            EXPECT_EQ(Io::File::writeError(c.errno_value), c.expected)
                << "errno " << c.errno_value << " (" << std::strerror(c.errno_value) << ")";
        }
    }
    EXPECT_EQ(report.drain(), "");
}

TEST(FileWriteError, UnknownErrnoIsUnexpected) {
    unit::Pipe report;
    {
        unit::StderrRedirect redirect(report.write_fd);
        EXPECT_EQ(Io::File::writeError(ENOTCONN), Error::Unexpected);
        // 0 is no error number at all, yet it takes the same path as an unknown one and is
        // reported too.
        EXPECT_EQ(Io::File::writeError(0), Error::Unexpected);
    }
    expectReports(report.drain(), {107, 0});
    // The standard-error records are as they were.
    EXPECT_EQ(Progress::stderr_file_writer.interface.end, 0u);
    EXPECT_EQ(Progress::stderr_file_writer.interface.buffer.len, 0u);
    EXPECT_EQ(Progress::stderr_mutex.owner, thread::RecursiveMutex::no_owner);
    EXPECT_EQ(Progress::stderr_mutex.depth, 0u);
}

// The standard-error writer lent a buffer holding "GREETING" under the lock,
// for the scope's life; then given back as it was (nothing buffered, no
// buffer, unlocked).
class StderrHoldsBytes {
public:
    StderrHoldsBytes() {
        // The lock comes first because the writer is shared by the whole process: the buffer may
        // be swapped and read only by the thread that holds it.
        Progress::stderr_mutex.lock();
        std::memcpy(storage_, "GREETING", 8);
        w().buffer = {storage_, sizeof storage_};
        w().end = 8;
    }
    ~StderrHoldsBytes() {
        // Must happen before storage_ goes away and while the lock is still held, or the global
        // writer would point into a dead object. Setting end to 0 drops "GREETING" without writing
        // it.
        w().buffer = {};
        w().end = 0;
        Progress::stderr_mutex.unlock();
    }
    Io::Writer& w() { return Progress::stderr_file_writer.interface; }
    void expectUntouched() {
        EXPECT_EQ(w().buffer.ptr, storage_);
        EXPECT_EQ(w().buffer.len, sizeof storage_);
        EXPECT_EQ(w().end, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(storage_), 8), "GREETING");
        // A report made on this thread may take the recursive lock again, but must release it as
        // often as it took it: depth back at 1, and this thread still the owner.
        EXPECT_EQ(Progress::stderr_mutex.owner, unit::gettidNow());
        EXPECT_EQ(Progress::stderr_mutex.depth, 1u);
    }

private:
    u8 storage_[16];
};

TEST(FileWriteError, TheReportLeavesTheStderrWritersBufferedBytesAlone) {
    unit::Pipe report;
    {
        unit::StderrRedirect redirect(report.write_fd);
        StderrHoldsBytes held;
        EXPECT_EQ(Io::File::writeError(107), Error::Unexpected);
        // Checked while `held` is still alive, since its destructor resets the very fields under
        // test.
        held.expectUntouched();
    }
    // The report only: the held bytes were neither written nor lost.
    expectReports(report.drain(), {107});
}

TEST(FileWriteError, AReportFromAnotherWritersDrainLeavesTheHeldBytesAlone) {
    unit::Pipe report;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        unit::StderrRedirect redirect(report.write_fd);
        StderrHoldsBytes held;
        // Unbuffered, so writeAll drains at once and meets ENOTCONN. The error belongs in this
        // writer's write_err, while the report goes to descriptor 2 past the held bytes.
        FileWriter f(fd, Io::File::Mode::streaming, 0);
        EXPECT_EQ(f.w().writeAll(bytesOf("data")), Error::WriteFailed);
        ASSERT_TRUE(f.fw.write_err.present);
        EXPECT_EQ(f.fw.write_err.value, Error::Unexpected);
        held.expectUntouched();
    }
    close(fd);
    expectReports(report.drain(), {107});
}

TEST(FileWriteError, AReportThatCannotBeWrittenEndsAndKeepsTheHeldBytes) {
    // Descriptor 2 itself answers ENOTCONN: the stderr writer's own flush
    // fails, the report of that fails the same way, and it is not repeated.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The failing flush sets write_err on the global writer, so the old value is put back at the
    // end for the tests that run later in this process.
    Optional<Error> saved_err = Progress::stderr_file_writer.write_err;
    {
        unit::StderrRedirect redirect(fd);
        StderrHoldsBytes held;
        // That this call returns at all is part of the test: a report that reported its own
        // failure would recurse without end.
        EXPECT_EQ(held.w().flush(), Error::WriteFailed);
        EXPECT_TRUE(Progress::stderr_file_writer.write_err.present);
        EXPECT_EQ(Progress::stderr_file_writer.write_err.value, Error::Unexpected);
        held.expectUntouched();
    }
    close(fd);
    Progress::stderr_file_writer.write_err = saved_err;
}

TEST(FileWriteErrorDeathTest, EfaultPanicsInTheDebugBuild) {
    if constexpr (!builtin::debug_build) {
        unit::Pipe report;
        {
            unit::StderrRedirect redirect(report.write_fd);
            EXPECT_EQ(Io::File::writeError(EFAULT), Error::Unexpected);
        }
        EXPECT_EQ(report.drain(), "") << "the optimised build drops EFAULT without a word";
    } else {
        // The "threadsafe" style runs the test binary again for the child process instead of
        // continuing from a bare fork, which matters when other threads may exist.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The pattern is anchored with "^": the panic message must be the first thing on standard
        // error, with nothing reported before it.
        EXPECT_EXIT((void)Io::File::writeError(EFAULT), testing::KilledBySignal(SIGABRT),
                    "^thread [0-9]+ panic: invalid buffer address handed to a vectored write "
                    "\\(EFAULT\\)\n");
    }
}

TEST(FileWriteErrorDeathTest, ABadBufferAddressInADrain) {
    unit::Pipe pipe;
    // A lambda, so that the same steps run in this process in the optimised build and inside the
    // death test's child in the debug build.
    auto drainFromABadBuffer = [&]() {
        Io::File::Writer fw = Io::File::writer(pipe.write_fd, Io::File::Mode::streaming);
        // An address no mapping covers: the kernel answers EFAULT.
        fw.interface.buffer = {reinterpret_cast<u8*>(uptr{4096}), 16};
        // The 4 pretended bytes make the bad buffer the first piece of the write, in front of the
        // valid "x".
        fw.interface.end = 4;
        const Bytes data[1] = {bytesOf("x")};
        Result<usize> r = fw.interface.vtable->drain(&fw.interface, {data, 1}, 1);
        // The writer ends with the lambda, so its write_err is handed out along with the result.
        return std::make_pair(r.err, fw.write_err);
    };
    if constexpr (!builtin::debug_build) {
        auto [err, write_err] = drainFromABadBuffer();
        EXPECT_EQ(err, Error::WriteFailed);
        ASSERT_TRUE(write_err.present);
        EXPECT_EQ(write_err.value, Error::Unexpected);
        // The bad piece comes first, so the write fails before the valid data behind it and "x"
        // does not reach the pipe either.
        EXPECT_EQ(pipe.drain(), "");
    } else {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT((void)drainFromABadBuffer(), testing::KilledBySignal(SIGABRT),
                    "thread [0-9]+ panic: invalid buffer address");
    }
}

}  // namespace
