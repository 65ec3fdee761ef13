// Read access to a GTFS ZIP archive: finding a table by file name and inflating it under caps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

struct zip;

namespace korvane::gtfs {

// Largest uncompressed table read whole (1 GiB): far above any real feed's table, low enough that a
// zip bomb cannot exhaust the machine's memory.
inline constexpr std::uint64_t kMaxTableBytes = 1ULL << 30;
// Largest sum of the uncompressed bytes inflated from one archive (2 GiB), all tables together.
inline constexpr std::uint64_t kMaxInflatedBytes = 2ULL << 30;

// How much may be inflated from one archive. Counted while inflating: a table is refused as soon as
// it passes either cap, before the rest of it is inflated.
struct InflateCaps {
    std::uint64_t table_bytes = kMaxTableBytes;     // one table
    std::uint64_t total_bytes = kMaxInflatedBytes;  // all tables inflated from the archive together
};

// Receives the uncompressed bytes of an entry in order, a chunk at a time; false stops inflating.
using ChunkSink = std::function<bool(std::string_view chunk)>;

// The CRC of an entry that its reader is left to check, from the chunks it received: set when the entry
// ended and its CRC was not checked while inflating.
using CrcLeft = std::optional<std::uint32_t>;

// The CRC-32 of bytes handed on a chunk at a time, as ZIP records it.
class ChunkCrc {
public:
    void add(std::string_view chunk);
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 0;
};

// The compressed bytes of one deflated entry, taken off its archive (Archive::pack) so that it can be
// inflated on any thread, under the caps and the count of the archive it came from.
class PackedEntry {
public:
    // The uncompressed size the entry announces (see Archive::announced_size).
    std::uint64_t announced_size() const { return size_; }
    const std::string& name() const { return name_; }

    // Inflates the entry as Archive::stream does, with the same checks and failures, and the same
    // choice of leaving the CRC to the caller; its chunks shrink towards the end it announces, so that a
    // reader on another thread has little left to do once the last one is in.
    Result<void> stream(const ChunkSink& sink, CrcLeft* crc_left = nullptr) const;

    // Frees the compressed bytes once they are no longer wanted; stream then fails as on a cut entry.
    void release_bytes();

private:
    friend class Archive;
    std::string name_;
    std::string bytes_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t table_cap_ = 0;
    std::optional<std::uint64_t> total_cap_;
    std::shared_ptr<std::atomic<std::uint64_t>> inflated_;
};

// An opened ZIP archive (stored and deflated entries). Owns its file until destroyed. Not shared
// between threads.
class Archive {
public:
    // Opens path for reading. Fails with the system's description when the file cannot be opened,
    // or with "archive illisible : {}" holding the ZIP reader's description when it is not a
    // readable ZIP archive.
    static Result<Archive> open(const std::filesystem::path& path, InflateCaps caps = {});

    // Opens an archive from an already opened file descriptor, which it then owns (closed on failure
    // too); its file offset is ignored. Same failures as open.
    static Result<Archive> open_fd(int fd, InflateCaps caps = {});

    // Opens an archive held in memory; the bytes are owned by the archive. Same failures as open.
    static Result<Archive> open_bytes(std::string bytes, InflateCaps caps = {});

    // Whose count of inflated bytes a second handle adds to: the first handle's, or one of its own (for
    // a table under its own cap alone, which should not use up the others' total).
    enum class Count { Shared, Apart };

    // A second handle on the same archive, to read other tables on another thread: it reads the same
    // file or bytes (kept open while either handle lives) and shares the caps and, unless told
    // otherwise, the count of bytes inflated, so that tables inflated at the same time on both count
    // once. Fails as open does.
    Result<Archive> reopen(Count count = Count::Shared) const;

    // Entry names in central-directory order, decoded from UTF-8 or else from code page 437.
    std::vector<std::string> names() const;

    // Index of the first entry, in central-directory order, whose name is `name` or ends with "/"
    // followed by `name` (case-sensitive); empty when there is none.
    std::optional<std::uint64_t> find(std::string_view name) const;

    // The uncompressed size that the entry found for `name` announces: the sender's word, good for
    // choosing how to read it, never for sizing memory. Empty when there is no such entry.
    std::optional<std::uint64_t> announced_size(std::string_view name) const;

    // The whole uncompressed content of the entry found for `name`. Fails with a short text when
    // there is no such entry or it cannot be read to the end; fails with code ArchiveTooLarge as soon
    // as inflating passes max_bytes, the table cap or what is left of the archive's total cap.
    Result<std::string> read(std::string_view name, std::uint64_t max_bytes = kMaxTableBytes) const;

    // Which caps bound an entry: max_bytes with the archive's table and total caps, or max_bytes alone
    // (for an entry read as it inflates, never held whole; its bytes still count in inflated_bytes).
    enum class Caps { Archive, Own };

    // How an entry comes to a sink: in chunks of about an eighth of it (4 to 64 KiB), so that a reader
    // on another thread, or one that stops after the first, starts early; or, when the sink reads every
    // chunk as it comes on the inflating thread, an entry of at most kWholeChunkBytes in one chunk
    // inflated in one step, which needs no inflating window (32 KiB) beside it; or in chunks of 4 KiB
    // read 4 KiB of compressed bytes at a time, for a sink that stops after its first few bytes.
    enum class Chunks { Spread, WholeWhenSmall, Small };
    static constexpr std::uint64_t kWholeChunkBytes = 64u << 10;

    // Inflates the entry found for `name` chunk by chunk into sink, under the same caps and with the
    // same failures as read, without holding the entry. A sink returning false ends it successfully.
    // With crc_left, an entry whose CRC this reader would check is not checked here: its CRC goes to
    // *crc_left once every byte is in, for whoever holds the chunks (on another thread) to check it.
    Result<void> stream(std::string_view name, const ChunkSink& sink,
                        std::uint64_t max_bytes = kMaxTableBytes, Caps caps = Caps::Archive,
                        CrcLeft* crc_left = nullptr, Chunks chunks = Chunks::Spread) const;

    // The entry found for `name` with its compressed bytes read now, to be inflated later under the
    // caps stream would apply: when it is deflated and those bytes are at most max_packed; else empty
    // (read it with stream). Fails as stream does on what is known before inflating.
    Result<std::optional<PackedEntry>> pack(std::string_view name, std::uint64_t max_packed,
                                            std::uint64_t max_bytes = kMaxTableBytes,
                                            Caps caps = Caps::Archive) const;

    // Uncompressed bytes inflated from this archive so far, all tables together.
    std::uint64_t inflated_bytes() const { return inflated_->load(); }
    const InflateCaps& caps() const { return caps_; }

private:
    struct Closer {
        void operator()(::zip* z) const;
    };
    Archive(::zip* z, InflateCaps caps);

    // The entry found for name, with its header checked against the caps that bound it.
    struct Located;
    Result<Located> locate(std::string_view name, std::uint64_t max_bytes, Caps caps) const;

    std::unique_ptr<::zip, Closer> zip_;
    InflateCaps caps_;
    // Shared by the moves of one archive; atomic so that tables inflated at the same time count once.
    std::shared_ptr<std::atomic<std::uint64_t>> inflated_;
    std::uint64_t file_bytes_ = 0;      // size of the archive file, bounding what an entry can hold
    std::shared_ptr<std::string> mem_;  // the bytes of an archive opened from memory
    std::shared_ptr<const int> fd_;     // a descriptor of the archive's file, read with pread by reopen
};

}  // namespace korvane::gtfs
