// CopyLines: the input is read in large pieces into one buffer; every line
// that is decided (ended by a carriage return whose next byte is known, or
// cut at the length limit) is copied out at once, found with memchr; the
// undecided rest moves to the front of the buffer and waits for the next
// read, or for the end of the file, where the end-of-file rules decide it.
//
// Invariant at each read: buffer[0..have) holds the undecided rest: fewer
// than MaxLineLength characters and no carriage return, or fewer than that
// followed by one carriage return as the last byte.
#include "phases/line_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/help_format.h"
#include "io/write_all.h"

namespace tome {

namespace {

constexpr char Cr = 13, Lf = 10, EndOfText = 26;

// The output, gathered into large writes. After a failed write nothing more
// is written.
struct LineWriter {
    int fd;
    std::vector<char> buffer;
    size_t used = 0;
    int error = 0;

    void PutLine(const char* data, size_t count) {
        if (used + count + 2 > buffer.size()) Flush();
        if (error != 0) return;
        std::memcpy(buffer.data() + used, data, count);
        buffer[used + count] = Cr;
        buffer[used + count + 1] = Lf;
        used += count + 2;
    }
    void Flush() {
        if (error == 0 && used > 0) error = WriteAll(fd, buffer.data(), used);
        used = 0;
    }
};

// The last line of the file: it loses one trailing 26, and is not written
// when nothing is left of it.
void PutLastLine(LineWriter& out, const char* data, size_t count) {
    if (count > 0 && data[count - 1] == EndOfText) --count;
    if (count > 0) out.PutLine(data, count);
}

}  // namespace

Status CopyLines(int inFd, int outFd, std::string_view already, size_t bufferSize) {
    const size_t maximum = static_cast<size_t>(MaxLineLength);
    bufferSize = std::max(bufferSize, 4 * maximum);
    std::vector<char> buffer(bufferSize + maximum + 1);
    LineWriter out{outFd, std::vector<char>(bufferSize)};
    size_t have = 0;
    for (bool atEnd = false; !atEnd;) {
        ssize_t got;
        if (!already.empty()) {
            got = static_cast<ssize_t>(std::min(already.size(), bufferSize));
            std::memcpy(buffer.data() + have, already.data(), static_cast<size_t>(got));
            already.remove_prefix(static_cast<size_t>(got));
        } else {
            got = read(inFd, buffer.data() + have, bufferSize);
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return MakeStatus(StatusCode::ReadFailed, FileRole::Input, errno);
        atEnd = got == 0;
        have += static_cast<size_t>(got);

        const char* data = buffer.data();
        size_t pos = 0;
        while (pos < have) {
            const size_t left = have - pos;
            const auto* cr = static_cast<const char*>(std::memchr(data + pos, Cr, std::min(left, maximum)));
            if (cr != nullptr) {
                const size_t length = static_cast<size_t>(cr - (data + pos));
                if (pos + length + 1 == have) {
                    if (!atEnd) break;  // is a line feed next, or the end of the file?
                    PutLastLine(out, data + pos, length);  // a final carriage return ends the file
                    pos = have;
                    break;
                }
                out.PutLine(data + pos, length);
                pos += length + 1;
                if (data[pos] == Lf) ++pos;
            } else if (left >= maximum) {
                out.PutLine(data + pos, maximum);  // cut at the limit; its line end comes next
                pos += maximum;
            } else {
                if (atEnd) PutLastLine(out, data + pos, left);
                pos = atEnd ? have : pos;
                break;
            }
        }
        if (out.error != 0) break;
        std::memmove(buffer.data(), buffer.data() + pos, have - pos);
        have -= pos;
    }
    out.Flush();
    if (out.error != 0) return MakeStatus(StatusCode::WriteFailed, FileRole::Output, out.error);
    return {};
}

}  // namespace tome
