// ZIP access through libzip, which also decodes entry names (UTF-8, else code page 437).
#include "gtfs/archive.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

void Archive::Closer::operator()(::zip* z) const {
    zip_discard(z);
}

Result<Archive> Archive::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int value = errno;
        return Err{std::error_code(value, std::system_category()).message(), errno_code(value)};
    }
    struct stat info {};
    std::uint64_t file_bytes = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    int code = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (z == nullptr) {
        ::close(fd);
        return Err{core::fill("archive illisible : {}", zip_message(code)),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    Archive archive(z);
    archive.file_bytes_ = file_bytes;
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

namespace {
// Deflate's largest expansion is 1032:1; the slack covers the stream's own framing on tiny entries.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kDeflateSlackBytes = 4096;
}  // namespace

Result<std::string> Archive::read(std::string_view name, std::uint64_t max_bytes) const {
    auto index = find(name);
    if (!index) {
        return Err{core::fill("{} absent de l'archive", name), own_code(OwnErr::ArchiveUnreadable)};
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), *index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(zip_.get())),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    if (st.size > max_bytes) {
        return Err{core::fill_all("{} trop volumineux : {} octets décompressés, limite {}", name,
                                  std::to_string(st.size), std::to_string(max_bytes)),
                   own_code(OwnErr::ArchiveTooLarge)};
    }
    // The announced sizes are the sender's word: an entry cannot be larger compressed than the whole file,
    // deflate cannot expand data more than about 1032 times and a stored entry not at all, so sizes beyond
    // that are a forged header, refused before anything is allocated for them.
    if ((st.valid & ZIP_STAT_COMP_SIZE) != 0 && (st.valid & ZIP_STAT_COMP_METHOD) != 0) {
        const std::uint64_t ratio = st.comp_method == ZIP_CM_STORE ? 1 : kMaxDeflateRatio;
        const bool comp_fits = file_bytes_ == 0 || st.comp_size <= file_bytes_;
        if (!comp_fits || st.size > st.comp_size * ratio + kDeflateSlackBytes) {
            return Err{core::fill_all("{} illisible : taille annoncée {} octets pour {} octets compressés",
                                      name, std::to_string(st.size), std::to_string(st.comp_size)),
                       own_code(OwnErr::ArchiveUnreadable)};
        }
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_.get(), *index, 0));
    if (!file) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(zip_.get())),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    // One byte more than announced, so an entry that inflates beyond its declared size is caught
    // without ever holding more than that.
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(st.size) + 1);
    } catch (const std::bad_alloc&) {
        return Err{core::fill_all("{} : mémoire insuffisante pour {} octets", name, std::to_string(st.size)),
                   own_code(OwnErr::OutOfMemory)};
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            return Err{core::fill_all("{} illisible : {}", name, zip_file_strerror(file.get())),
                       own_code(OwnErr::ArchiveUnreadable)};
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got != st.size) {
        return Err{core::fill_all("{} illisible : {} octets lus sur {} annoncés", name, std::to_string(got),
                                  std::to_string(st.size)),
                   own_code(OwnErr::ArchiveUnreadable)};
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace korvane::gtfs
