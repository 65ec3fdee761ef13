// ZIP access through libzip, which also decodes entry names (UTF-8, else code page 437); deflated
// entries are inflated from the compressed bytes libzip reads, the large ones with ISA-L's inflater
// (about two and a half times as fast as zlib's on these tables), the small ones with zlib's, whose
// state is a tenth of the size.
#include "gtfs/archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "core/text.hpp"

namespace korvane::gtfs {
namespace {

bool name_matches(std::string_view entry, std::string_view wanted) {
    if (entry == wanted) {
        return true;
    }
    return entry.size() > wanted.size() && entry.ends_with(wanted) &&
           entry[entry.size() - wanted.size() - 1] == '/';
}

std::string zip_message(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

Err unreadable_archive(std::string_view reason) {
    return Err{core::fill("archive illisible : {}", reason), own_code(OwnErr::ArchiveUnreadable)};
}

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

Err out_of_memory(std::string_view name) {
    return Err{core::fill("{} : mémoire insuffisante", name), own_code(OwnErr::OutOfMemory)};
}

// A buffer of the given size for reading the entry `name`, or why there is none.
Result<std::unique_ptr<char[]>> buffer_for(std::string_view name, std::size_t bytes) {
    try {
        return std::unique_ptr<char[]>(new char[bytes]);
    } catch (const std::bad_alloc&) {
        return out_of_memory(name);
    }
}

// The entry at index opened for reading with libzip's flags, or why it cannot be.
Result<EntryFile> open_entry(zip_t* z, std::uint64_t index, zip_flags_t flags, std::string_view name) {
    EntryFile file(zip_fopen_index(z, index, flags));
    if (!file) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(z)),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    return file;
}

// Reads up to bytes of an opened entry into to: how many came (0 at its end), or why none could.
Result<std::size_t> read_entry(const EntryFile& file, char* to, std::size_t bytes, std::string_view name) {
    const zip_int64_t n = zip_fread(file.get(), to, bytes);
    if (n < 0) {
        return Err{core::fill_all("{} illisible : {}", name, zip_file_strerror(file.get())),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    return static_cast<std::size_t>(n);
}

// Deflate's largest expansion is 1032:1; the slack covers the stream's own framing on tiny entries.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlackBytes = 4096;
// Bytes inflated at a time: small enough that whoever reads an entry as it inflates starts soon after
// it is opened, large enough that inflating runs as fast as into one buffer.
constexpr std::size_t kChunkBytes = 1u << 16;
// A small entry goes in about kChunksPerEntry chunks of at least kMinChunkBytes, so that reading it as it
// inflates overlaps the inflating too.
constexpr std::size_t kMinChunkBytes = 4u << 10;
constexpr std::uint64_t kChunksPerEntry = 8;

Err too_large(std::string_view name, std::uint64_t limit) {
    return Err{
        core::fill_all("{} trop volumineux : plus de {} octets décompressés", name, std::to_string(limit)),
        own_code(OwnErr::ArchiveTooLarge)};
}

// A libzip source reading a shared file descriptor with pread, so that several handles read the same
// file at once without sharing an offset.
struct PreadSource {
    std::shared_ptr<const int> fd;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t pread_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<PreadSource*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            src->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t left = src->size - std::min(src->offset, src->size);
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(*src->fd, static_cast<char*>(data) + got, want - got,
                                          static_cast<off_t>(src->offset + got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    zip_error_set(&src->error, ZIP_ER_READ, errno);
                    return -1;
                }
                if (n == 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            src->offset += got;
            return static_cast<zip_int64_t>(got);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = src->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&src->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&src->error);
            delete src;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(src->offset, src->size, data, len, &src->error);
            if (to < 0) {
                return -1;
            }
            src->offset = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(src->offset);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The entry's header once checked: its uncompressed size within table_cap, and sizes a deflated or
// stored entry can have in a file of file_bytes (0: unknown).
Result<zip_stat_t> checked_stat(zip_t* z, std::uint64_t index, std::string_view name, std::uint64_t table_cap,
                                std::uint64_t file_bytes) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(z)),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    if (st.size > table_cap) {
        return too_large(name, table_cap);
    }
    // The announced sizes are the sender's word: an entry cannot be larger compressed than the whole file,
    // deflate cannot expand data more than about 1032 times and a stored entry not at all, so sizes beyond
    // that are a forged header, refused before anything is allocated for them.
    if ((st.valid & ZIP_STAT_COMP_SIZE) != 0 && (st.valid & ZIP_STAT_COMP_METHOD) != 0) {
        const std::uint64_t ratio = st.comp_method == ZIP_CM_STORE ? 1 : kMaxDeflateRatio;
        const bool comp_fits = file_bytes == 0 || st.comp_size <= file_bytes;
        if (!comp_fits || st.size > st.comp_size * ratio + kDeflateSlackBytes) {
            return Err{core::fill_all("{} illisible : taille annoncée {} octets pour {} octets compressés",
                                      name, std::to_string(st.size), std::to_string(st.comp_size)),
                       own_code(OwnErr::ArchiveUnreadable)};
        }
    }
    return st;
}

std::size_t chunk_bytes_for(std::uint64_t size) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(size / kChunksPerEntry, kMinChunkBytes, kChunkBytes));
}

// Hands the inflated bytes of one entry on, counting each chunk before it goes: one byte past the
// declared size ends the entry as corrupt, one byte past a cap refuses it, so neither cap is ever passed
// by more than one chunk.
class Delivery {
public:
    Delivery(std::string_view name, std::uint64_t declared, std::uint64_t table_cap,
             std::optional<std::uint64_t> total_cap, std::atomic<std::uint64_t>& inflated,
             const ChunkSink& sink)
        : name_(name),
          declared_(declared),
          table_cap_(table_cap),
          total_cap_(total_cap),
          inflated_(inflated),
          sink_(sink) {}

    // Whether to go on (false: the sink asked to stop), or why the entry is refused.
    Result<bool> give(std::string_view chunk) {
        const std::uint64_t bytes = chunk.size();
        got_ += bytes;
        if (got_ > table_cap_) {
            return too_large(name_, table_cap_);
        }
        const std::uint64_t total = inflated_.fetch_add(bytes) + bytes;
        if (total_cap_ && total > *total_cap_) {
            return too_large(name_, *total_cap_);
        }
        if (got_ > declared_) {
            return Err{
                core::fill_all("{} illisible : plus de {} octets annoncés", name_, std::to_string(declared_)),
                own_code(OwnErr::ArchiveUnreadable)};
        }
        return sink_(chunk);
    }

    // Whether every declared byte came.
    Result<void> complete() const {
        if (got_ != declared_) {
            return Err{core::fill_all("{} illisible : {} octets lus sur {} annoncés", name_,
                                      std::to_string(got_), std::to_string(declared_)),
                       own_code(OwnErr::ArchiveUnreadable)};
        }
        return ok();
    }

    std::string_view name() const { return name_; }

    // Declared bytes not given yet.
    std::uint64_t left() const { return got_ < declared_ ? declared_ - got_ : 0; }

private:
    std::string_view name_;
    std::uint64_t declared_;
    std::uint64_t table_cap_;
    std::optional<std::uint64_t> total_cap_;
    std::atomic<std::uint64_t>& inflated_;
    const ChunkSink& sink_;
    std::uint64_t got_ = 0;
};

// Whether the entry is one inflated here rather than by libzip: deflated, not encrypted, with its sizes
// and CRC known. (libzip checks a stored entry's CRC itself, even when read as it is stored.)
bool inflated_here(const zip_stat_t& st) {
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    return (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_NONE &&
           st.comp_method == ZIP_CM_DEFLATE;
}

// Chunks of a tapering entry get no smaller than this.
constexpr std::uint64_t kTaperMinBytes = 1u << 10;

// Entries declaring more bytes than this are inflated with ISA-L: below it, its state (some 87 KB, window
// and decoding tables) would weigh more than the table, and the time it saves is a few tens of
// microseconds.
constexpr std::uint64_t kLargeEntryBytes = 128u << 10;

// How one call of an inflater ended.
enum class Step { More, End, Bad };

// zlib's inflater over raw deflate: about 7 KB of state, and no window for an entry that ends within the
// call that started it (Z_FINISH), as a small entry inflated in one chunk does.
class ZlibInflater {
public:
    ZlibInflater() = default;
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    ZlibInflater(ZlibInflater&&) = delete;
    ZlibInflater& operator=(ZlibInflater&&) = delete;
    ~ZlibInflater() {
        if (started_) {
            inflateEnd(&z_);
        }
    }

    bool start() {
        started_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        return started_;
    }
    std::size_t avail_in() const { return z_.avail_in; }
    void feed(std::string_view in) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
    }
    // Inflates into out; made is how many bytes it wrote.
    Step run(std::span<char> out, std::size_t& made) {
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH lets an entry that ends within this call go without the window zlib otherwise keeps
        // (32 KiB); one that does not goes on as with Z_NO_FLUSH, reporting Z_BUF_ERROR for Z_OK.
        const int status = inflate(&z_, Z_FINISH);
        made = out.size() - z_.avail_out;
        if (status == Z_STREAM_END) {
            return Step::End;
        }
        return status == Z_OK || status == Z_BUF_ERROR ? Step::More : Step::Bad;
    }
    // zlib's own text for what was wrong with the data, when it has one.
    const char* why() const { return z_.msg; }

private:
    z_stream z_{};
    bool started_ = false;
};

// ISA-L's inflater over raw deflate; its state holds the window and decoding tables, too large for a
// stack.
class IsalInflater {
public:
    bool start() {
        try {
            z_ = std::make_unique_for_overwrite<inflate_state>();
        } catch (const std::bad_alloc&) {
            return false;
        }
        isal_inflate_init(z_.get());
        z_->crc_flag = ISAL_DEFLATE;
        return true;
    }
    std::size_t avail_in() const { return z_->avail_in; }
    void feed(std::string_view in) {
        z_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
        z_->avail_in = static_cast<std::uint32_t>(in.size());
    }
    Step run(std::span<char> out, std::size_t& made) {
        z_->next_out = reinterpret_cast<std::uint8_t*>(out.data());
        z_->avail_out = static_cast<std::uint32_t>(out.size());
        const int status = isal_inflate(z_.get());
        made = out.size() - z_->avail_out;
        if (status != ISAL_DECOMP_OK) {
            return Step::Bad;
        }
        return z_->block_state == ISAL_BLOCK_FINISH ? Step::End : Step::More;
    }
    // ISA-L gives no text of its own.
    const char* why() const { return nullptr; }

private:
    std::unique_ptr<inflate_state> z_;
};

// Inflates the deflated bytes that pull gives, an empty view at their end, into out through buffer with
// the inflater z, and checks the result against the CRC the archive records. With taper, the chunks
// shrink towards the end the entry declares (half of what is left, at least kTaperMinBytes): a reader on
// another thread then has little left to do once the last one is in.
template <class Inflater>
Result<void> inflate_with(Inflater& z, std::uint32_t crc,
                          const std::function<Result<std::string_view>()>& pull, std::span<char> buffer,
                          Delivery& out, CrcLeft* crc_left, bool taper) {
    const auto corrupt = [&out](const std::string& why) {
        return Err{core::fill_all("{} illisible : {}", out.name(), why), own_code(OwnErr::ArchiveUnreadable)};
    };
    ChunkCrc sum;
    const auto give = [&](std::string_view chunk) -> Result<bool> {
        if (crc_left == nullptr) {
            sum.add(chunk);
        }
        return out.give(chunk);
    };
    if (!z.start()) {
        return out_of_memory(out.name());
    }
    bool input_done = false;
    for (;;) {
        if (z.avail_in() == 0 && !input_done) {
            auto in = pull();
            if (!in) {
                return in.err();
            }
            input_done = in->empty();
            z.feed(*in);
        }
        std::size_t room = buffer.size();
        if (const std::uint64_t left = out.left(); taper && left > 0) {
            room = static_cast<std::size_t>(
                std::min<std::uint64_t>(room, std::max(kTaperMinBytes, (left + 1) / 2)));
        }
        std::size_t made = 0;
        const Step step = z.run(buffer.first(room), made);
        if (step == Step::Bad) {
            return corrupt(z.why() != nullptr ? core::fill("données compressées invalides ({})", z.why())
                                              : std::string("données compressées invalides"));
        }
        if (made > 0) {
            auto go_on = give(std::string_view(buffer.data(), made));
            if (!go_on) {
                return go_on.err();
            }
            if (!*go_on) {
                return ok();
            }
        }
        if (step == Step::End) {
            break;
        }
        if (made == 0 && input_done && z.avail_in() == 0) {
            return corrupt("données compressées tronquées");
        }
    }
    auto complete = out.complete();
    if (!complete) {
        return complete;
    }
    if (crc_left != nullptr) {
        *crc_left = crc;
    } else if (sum.value() != crc) {
        return corrupt("somme de contrôle incorrecte");
    }
    return ok();
}

// inflate_with, with the inflater the entry's declared size calls for.
Result<void> inflate_entry(std::uint32_t crc, const std::function<Result<std::string_view>()>& pull,
                           std::span<char> buffer, Delivery& out, CrcLeft* crc_left, bool taper = false) {
    if (out.left() > kLargeEntryBytes) {
        IsalInflater z;
        return inflate_with(z, crc, pull, buffer, out, crc_left, taper);
    }
    ZlibInflater z;
    return inflate_with(z, crc, pull, buffer, out, crc_left, taper);
}

}  // namespace

void ChunkCrc::add(std::string_view chunk) {
    value_ = crc32_gzip_refl(value_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

void Archive::Closer::operator()(::zip* z) const {
    zip_discard(z);
}

Archive::Archive(::zip* z, InflateCaps caps)
    : zip_(z), caps_(caps), inflated_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Result<Archive> Archive::open(const std::filesystem::path& path, InflateCaps caps) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return Err{std::error_code(e, std::system_category()).message(), errno_code(e)};
    }
    return open_fd(fd, caps);
}

Result<Archive> Archive::open_fd(int fd, InflateCaps caps) {
    struct stat info {};
    std::uint64_t file_bytes = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // libzip reads from the descriptor's current offset.
    (void)::lseek(fd, 0, SEEK_SET);
    // A descriptor of its own for reopen: libzip closes the one it is given.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int code = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (z == nullptr) {
        ::close(fd);
        if (kept >= 0) {
            ::close(kept);
        }
        return unreadable_archive(zip_message(code));
    }
    Archive archive(z, caps);
    archive.file_bytes_ = file_bytes;
    if (kept >= 0) {
        archive.fd_ = std::shared_ptr<const int>(new int(kept), [](const int* p) {
            ::close(*p);
            delete p;
        });
    }
    return archive;
}

Result<Archive> Archive::open_bytes(std::string bytes, InflateCaps caps) {
    auto mem = std::make_shared<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(mem->data(), mem->size(), 0, &error);
    if (src == nullptr) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return unreadable_archive(reason);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (z == nullptr) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(src);
        return unreadable_archive(reason);
    }
    zip_error_fini(&error);
    Archive archive(z, caps);
    archive.file_bytes_ = mem->size();
    archive.mem_ = std::move(mem);
    return archive;
}

Result<Archive> Archive::reopen(Count count) const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = nullptr;
    if (mem_) {
        src = zip_source_buffer_create(mem_->data(), mem_->size(), 0, &error);
    } else if (fd_) {
        auto* state = new PreadSource{fd_, file_bytes_, 0, {}};
        zip_error_init(&state->error);
        src = zip_source_function_create(pread_callback, state, &error);
        if (src == nullptr) {
            zip_error_fini(&state->error);
            delete state;
        }
    } else {
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
    }
    zip_t* z = src != nullptr ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (z == nullptr) {
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (src != nullptr) {
            zip_source_free(src);
        }
        return unreadable_archive(reason);
    }
    zip_error_fini(&error);
    Archive archive(z, caps_);
    if (count == Count::Shared) {
        archive.inflated_ = inflated_;
    }
    archive.file_bytes_ = file_bytes_;
    archive.mem_ = mem_;
    archive.fd_ = fd_;
    return archive;
}

std::vector<std::string> Archive::names() const {
    std::vector<std::string> out;
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        out.emplace_back(name ? name : "");
    }
    return out;
}

std::optional<std::uint64_t> Archive::find(std::string_view name) const {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (entry != nullptr && name_matches(entry, name)) {
            return static_cast<std::uint64_t>(i);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Archive::announced_size(std::string_view name) const {
    auto index = find(name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (!index || zip_stat_index(zip_.get(), *index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.size);
}

// An entry found and checked before it is read.
struct Archive::Located {
    std::uint64_t index = 0;
    zip_stat_t st{};
    std::uint64_t table_cap = 0;  // what bounds it once inflated
    bool own = false;             // its bytes count against no total
};

Result<Archive::Located> Archive::locate(std::string_view name, std::uint64_t max_bytes, Caps caps) const {
    auto index = find(name);
    if (!index) {
        return Err{core::fill("{} absent de l'archive", name), own_code(OwnErr::ArchiveUnreadable)};
    }
    Located out;
    out.index = *index;
    out.own = caps == Caps::Own;
    out.table_cap = out.own ? max_bytes : std::min(max_bytes, caps_.table_bytes);
    auto stat = checked_stat(zip_.get(), *index, name, out.table_cap, file_bytes_);
    if (!stat) {
        return stat.err();
    }
    out.st = *stat;
    return out;
}

Result<void> Archive::stream(std::string_view name, const ChunkSink& sink, std::uint64_t max_bytes, Caps caps,
                             CrcLeft* crc_left, Chunks chunks) const {
    auto located = locate(name, max_bytes, caps);
    if (!located) {
        return located.err();
    }
    const zip_stat_t& st = located->st;
    const std::uint64_t index = located->index;
    const std::uint64_t table_cap = located->table_cap;
    const bool own = located->own;
    std::size_t chunk_bytes = chunk_bytes_for(st.size);
    if (chunks == Chunks::WholeWhenSmall && st.size <= kWholeChunkBytes) {
        chunk_bytes = static_cast<std::size_t>(std::max<std::uint64_t>(st.size, 1));
    } else if (chunks == Chunks::Small) {
        chunk_bytes = kMinChunkBytes;
    }
    auto buffer = buffer_for(name, chunk_bytes);
    if (!buffer) {
        return buffer.err();
    }
    Delivery out{name,       st.size, table_cap, own ? std::nullopt : std::optional(caps_.total_bytes),
                 *inflated_, sink};
    if (inflated_here(st)) {
        // Deflated entries are inflated here from their compressed bytes: the same result as libzip's,
        // checked against the same CRC, with fewer layers between the file and the bytes.
        auto file = open_entry(zip_.get(), index, ZIP_FL_COMPRESSED, name);
        if (!file) {
            return file.err();
        }
        const auto input_bytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(
            st.comp_size, 1, chunks == Chunks::Small ? kMinChunkBytes : kChunkBytes));
        auto input = buffer_for(name, input_bytes);
        if (!input) {
            return input.err();
        }
        auto pull = [&]() -> Result<std::string_view> {
            auto n = read_entry(*file, input->get(), input_bytes, name);
            if (!n) {
                return n.err();
            }
            return std::string_view(input->get(), *n);
        };
        return inflate_entry(st.crc, pull, std::span<char>(buffer->get(), chunk_bytes), out, crc_left);
    }
    auto file = open_entry(zip_.get(), index, 0, name);
    if (!file) {
        return file.err();
    }
    for (;;) {
        auto n = read_entry(*file, buffer->get(), chunk_bytes, name);
        if (!n) {
            return n.err();
        }
        if (*n == 0) {
            break;
        }
        auto go_on = out.give(std::string_view(buffer->get(), *n));
        if (!go_on) {
            return go_on.err();
        }
        if (!*go_on) {
            return ok();
        }
    }
    return out.complete();
}

Result<std::optional<PackedEntry>> Archive::pack(std::string_view name, std::uint64_t max_packed,
                                                 std::uint64_t max_bytes, Caps caps) const {
    auto located = locate(name, max_bytes, caps);
    if (!located) {
        return located.err();
    }
    const zip_stat_t& st = located->st;
    if (!inflated_here(st) || st.comp_size > max_packed) {
        return std::optional<PackedEntry>();
    }
    PackedEntry entry;
    try {
        entry.bytes_.resize(static_cast<std::size_t>(st.comp_size));
    } catch (const std::bad_alloc&) {
        return out_of_memory(name);
    }
    auto file = open_entry(zip_.get(), located->index, ZIP_FL_COMPRESSED, name);
    if (!file) {
        return file.err();
    }
    std::size_t got = 0;
    while (got < entry.bytes_.size()) {
        auto n = read_entry(*file, entry.bytes_.data() + got, entry.bytes_.size() - got, name);
        if (!n) {
            return n.err();
        }
        if (*n == 0) {
            break;
        }
        got += *n;
    }
    // Fewer bytes than announced: inflating finds the stream cut short.
    entry.bytes_.resize(got);
    entry.name_ = std::string(name);
    entry.crc_ = st.crc;
    entry.size_ = st.size;
    entry.table_cap_ = located->table_cap;
    entry.total_cap_ = located->own ? std::nullopt : std::optional(caps_.total_bytes);
    entry.inflated_ = inflated_;
    return std::optional<PackedEntry>(std::move(entry));
}

Result<void> PackedEntry::stream(const ChunkSink& sink, CrcLeft* crc_left) const {
    const std::size_t chunk_bytes = chunk_bytes_for(size_);
    auto buffer = buffer_for(name_, chunk_bytes);
    if (!buffer) {
        return buffer.err();
    }
    Delivery out{name_, size_, table_cap_, total_cap_, *inflated_, sink};
    bool given = false;
    auto pull = [this, &given]() -> Result<std::string_view> {
        if (given) {
            return std::string_view();
        }
        given = true;
        return std::string_view(bytes_);
    };
    // A packed entry is read on another thread as it inflates (PackedTable).
    return inflate_entry(crc_, pull, std::span<char>(buffer->get(), chunk_bytes), out, crc_left, true);
}

void PackedEntry::release_bytes() {
    std::string().swap(bytes_);
}

Result<std::string> Archive::read(std::string_view name, std::uint64_t max_bytes) const {
    std::string bytes;
    bool no_memory = false;
    auto index = find(name);
    if (index) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The declared size, once under the caps, only reserves address space: pages are used as the
        // inflated bytes arrive, so a size that lies costs nothing.
        if (zip_stat_index(zip_.get(), *index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
            st.size <= std::min(max_bytes, caps_.table_bytes)) {
            try {
                bytes.reserve(static_cast<std::size_t>(st.size));
            } catch (const std::bad_alloc&) {
                bytes = {};
            }
        }
    }
    auto done = stream(
        name,
        [&bytes, &no_memory](std::string_view chunk) {
            try {
                bytes.append(chunk);
            } catch (const std::bad_alloc&) {
                no_memory = true;
                return false;
            }
            return true;
        },
        max_bytes, Caps::Archive, nullptr, Chunks::WholeWhenSmall);
    if (no_memory) {
        return out_of_memory(name);
    }
    if (!done) {
        return done.err();
    }
    return bytes;
}

}  // namespace korvane::gtfs
