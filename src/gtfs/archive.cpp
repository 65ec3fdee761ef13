// ZIP access through libzip, which also decodes entry names (UTF-8, else code page 437).
#include "gtfs/archive.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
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
        return Err{std::error_code(errno, std::system_category()).message()};
    }
    int code = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (z == nullptr) {
        ::close(fd);
        return Err{core::fill("archive illisible : {}", zip_message(code))};
    }
    return Archive(z);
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

Result<std::string> Archive::read(std::string_view name, std::uint64_t max_bytes) const {
    auto index = find(name);
    if (!index) {
        return Err{core::fill("{} absent de l'archive", name)};
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), *index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(zip_.get()))};
    }
    if (st.size > max_bytes) {
        return Err{core::fill_all("{} trop volumineux : {} octets décompressés, limite {}", name,
                                  std::to_string(st.size), std::to_string(max_bytes))};
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_.get(), *index, 0));
    if (!file) {
        return Err{core::fill_all("{} illisible : {}", name, zip_strerror(zip_.get()))};
    }
    // One byte more than announced, so an entry that inflates beyond its declared size is caught
    // without ever holding more than that.
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(st.size) + 1);
    } catch (const std::bad_alloc&) {
        return Err{core::fill_all("{} : mémoire insuffisante pour {} octets", name, std::to_string(st.size))};
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            return Err{core::fill_all("{} illisible : {}", name, zip_file_strerror(file.get()))};
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got != st.size) {
        return Err{core::fill_all("{} illisible : {} octets lus sur {} annoncés", name, std::to_string(got),
                                  std::to_string(st.size))};
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace korvane::gtfs
