// Bounded match histories: blocks in memory, older blocks in an unlinked file.
#include "history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace brallo::relay {

namespace {

class FileSpill final : public SpillStore {
  public:
    // The object takes the descriptor over and closes it when destroyed.
    explicit FileSpill(int fd) : fd_(fd) {}
    ~FileSpill() override { ::close(fd_); }

    std::string write(std::uint64_t offset, std::string_view bytes) override {
        while (!bytes.empty()) {
            // pwrite writes at an explicit offset, so a short write just continues at the advanced
            // offset; a zero return is reported as an error rather than looped on.
            ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? std::strerror(errno) : "nothing written";
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    std::string read(std::uint64_t offset, std::size_t count, char* into) const override {
        while (count > 0) {
            // pread returning zero means the file ended before `count` bytes arrived.
            ssize_t n = ::pread(fd_, into, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? std::strerror(errno) : "the spill file is shorter";
            into += n;
            count -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<SpillStore> temporaryFileSpill() {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR both fall back to /tmp.
    std::string folder = dir && *dir ? dir : "/tmp";
    // O_TMPFILE has no name at all; file systems without it get a name that goes at once.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = folder + "/brallo-history-XXXXXX";
        // mkostemp fills the XXXXXX in `name`; unlinking at once leaves the data reachable only
        // through the descriptor.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file in " + folder + ": " +
                                 std::strerror(errno));
    return std::make_unique<FileSpill>(fd);
}

MatchHistory::MatchHistory(Limits limits, SpillMaker spill)
    : limits_(limits), makeSpill_(std::move(spill)) {
    // A zero block would make the split loop in append take zero bytes forever.
    if (limits_.block == 0) limits_.block = 1;
}

void MatchHistory::append(std::string_view bytes) {
    // The size grows even after a failure, so later offsets still match the bytes appended.
    size_ += bytes.size();
    if (failed()) return;
    while (!bytes.empty()) {
        // The last block is filled to exactly `block` bytes before a new one starts, so every
        // block but the last is full.
        if (blocks_.empty() || blocks_.back().size() == limits_.block) {
            blocks_.emplace_back();
            blocks_.back().reserve(limits_.block);
        }
        std::string& last = blocks_.back();
        std::size_t n = std::min(bytes.size(), limits_.block - last.size());
        last.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    // Whole blocks leave memory, oldest first, until the rest fits the bound. After a failure
    // the next try waits for a new block: a shortage is not tried again at every line.
    if (heldAt_ != 0 && blocks_.size() == heldAt_) return;
    // With the defaults (8192 memory, 4096 block), three blocks give 2 × 4096 = 8192 and stay; a
    // fourth gives 12288 and the oldest goes. The newest block always stays in memory.
    while (blocks_.size() > 1 && (blocks_.size() - 1) * limits_.block > limits_.memory) {
        if (!spill_) {
            try {
                spill_ = makeSpill_();
            } catch (const std::exception& e) {
                holdOn(e.what());
                return;
            }
        }
        // Writing at spilled_ keeps the file holding exactly the bytes below spilled_, in order.
        if (std::string error = spill_->write(spilled_, blocks_.front()); !error.empty()) {
            holdOn("cannot write the spill file: " + error);
            return;
        }
        heldAt_ = 0;
        spilled_ += blocks_.front().size();
        blocks_.pop_front();
    }
}

bool MatchHistory::holdOn(std::string why) {
    // With the defaults, 66 blocks (65 × 4096 = 266240 > 262144) fail the history.
    if ((blocks_.size() - 1) * limits_.block > limits_.shortage) {
        fail(std::move(why));
        return false;
    }
    // append skips spilling while the block count still equals this, so spilling is tried again
    // only once a block is added.
    heldAt_ = blocks_.size();
    return true;
}

bool MatchHistory::read(std::uint64_t from, std::size_t max, std::string& out) {
    if (failed()) return false;
    if (from >= size_) return true;
    max = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - from));
    // Bytes below spilled_ are only in the file; they are read first, then the rest comes from the
    // blocks.
    if (from < spilled_) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, spilled_ - from));
        std::size_t at = out.size();
        out.resize(at + n);
        if (std::string error = spill_->read(from, n, out.data() + at); !error.empty()) {
            // `out` is cut back to its earlier size, so no unread bytes are left in it.
            out.resize(at);
            fail("cannot read the spill file: " + error);
            return false;
        }
        from += n;
        max -= n;
    }
    // Blocks cover consecutive offsets from spilled_ on. Example: spilled_ 8192, blocks of 4096,
    // `from` 10000 lands in the first block at skip 1808.
    std::uint64_t start = spilled_;
    for (const std::string& block : blocks_) {
        if (max == 0) break;
        std::uint64_t end = start + block.size();
        if (from < end) {
            auto skip = static_cast<std::size_t>(from - start);
            std::size_t n = std::min(max, block.size() - skip);
            out.append(block, skip, n);
            from += n;
            max -= n;
        }
        start = end;
    }
    return true;
}

std::size_t MatchHistory::memoryBytes() const {
    std::size_t bytes = 0;
    // Capacity rather than size, since each block reserves a full block when it is made.
    for (const std::string& block : blocks_) bytes += block.capacity();
    return bytes;
}

void MatchHistory::fail(std::string why) {
    failure_ = std::move(why);
    blocks_.clear();
    // shrink_to_fit gives back the deque's storage; the reset closes the spill store.
    blocks_.shrink_to_fit();
    spill_.reset();
}

HistoryBuffer::HistoryBuffer(MatchHistory& history) : history_(history) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

void HistoryBuffer::pass() {
    // The buffered bytes go to the history, then the put area is reset to empty.
    if (pptr() > pbase())
        history_.append(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(buffer_, buffer_ + sizeof buffer_);
}

HistoryBuffer::int_type HistoryBuffer::overflow(int_type c) {
    pass();
    // After pass the buffer is empty, so there is room for `c`; an eof only flushes.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize HistoryBuffer::xsputn(const char* s, std::streamsize n) {
    auto room = epptr() - pptr();
    // A write that fits is only copied; a larger one first passes what is buffered, keeping the
    // order, then goes straight to the history.
    if (n <= room) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    pass();
    history_.append(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
}

int HistoryBuffer::sync() {
    // Always reports success, since append returns no error.
    pass();
    return 0;
}

}  // namespace brallo::relay
