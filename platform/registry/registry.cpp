/*
 * Carries out the registry calls on plain folders and files, with the table of open handles as the
 * state they share in memory. A call checks its handle against that table, checks its arguments,
 * and turns the handle into a folder. Values are not cached: a query parses the key's file afresh,
 * while a set or delete parses it, changes the parsed entries and replaces the whole file. Failed
 * system calls are mapped to status codes, mostly through from_errno. A handle made by open or
 * create stays valid until reg_close_key takes it out of the table and frees it.
 */
#include "platform/registry/registry.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/registry/key_file.hpp"

namespace tessavane::platform::registry {

struct KeyObject {
    // The key path below HKEY_CURRENT_USER, one part per level.
    std::vector<std::string> parts;
    // The key's folder, fixed when the handle was opened (the root key resolves it at every call).
    std::filesystem::path folder;
    // The rights asked for at open or create, stored unchecked. Query, set and delete test their
    // own bit here before they touch the disk.
    Access access = 0;
    bool root = false;
};

namespace {

constexpr const char* VALUES_FILE = "values.reg";

// Its folder stays empty because folder_of asks registry_root instead, and its empty parts make
// the paths of child keys start at their first real part. Full access lets the right checks pass
// without a special case for the root.
KeyObject root_key{{}, {}, KEY_ALL_ACCESS, true};

// Guards the set in open_handles, so hold it for every use of that set. The root key is not in the
// set and needs no lock.
std::mutex handles_mutex;
// The set is built on first use, so a call made during the start-up of another source file still
// finds it constructed.
std::set<const KeyObject*>& open_handles() {
    static std::set<const KeyObject*> handles;
    return handles;
}

// Compares the pointer only and never reads through it, so a handle that was already freed can be
// tested. Null is not in the set and counts as not open.
bool is_open(HKey key) {
    if (key == &root_key) return true;
    std::lock_guard lock(handles_mutex);
    return open_handles().contains(key);
}

// A change of XDG_CONFIG_HOME or HOME moves the root at the next call, while keys opened earlier
// go on using the folder they were opened with.
std::filesystem::path folder_of(const KeyObject& key) {
    if (!key.root) return key.folder;
    return registry_root();
}

// The reverse of split_path: the parts "Software" and "Tessavane" give Software\Tessavane, and no
// parts give an empty text. The result goes into the section line of the key file.
std::string path_text(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// Splits a backslash path into its parts; none when a part is empty or not a usable folder name.
std::optional<std::vector<std::string>> split_path(std::string_view path) {
    std::vector<std::string> parts;
    // The empty path is valid and means the parent itself, so it has to leave before the loop,
    // which would refuse it as an empty part.
    if (path.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        // For "a\b" the first round takes "a" and sets start to 2, and the second finds no
        // backslash and takes "b" to the end. For "a\" the second round starts at the very end and
        // yields an empty part, so a trailing backslash is refused, as are a leading and a doubled
        // one.
        const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        // The parts become folder names below the registry root, so ".." or a '/' would lead out
        // of the key's own place in the tree. The explicit length 2 keeps the NUL in the search
        // set; without it the view would end at the slash.
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The fallback is the caller's own fault code, for reading or for writing, and covers error
// numbers that have no closer match.
Status from_errno(int err, Status fallback) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EFBIG: return ERROR_FILE_TOO_LARGE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_REGISTRY_IO_FAILED;
        default: return fallback;
    }
}

// Reads the key file of a folder. A missing file is a key without values.
std::expected<KeyFile, Status> read_key_file(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / VALUES_FILE;
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. The check for a regular file
    // below then turns both away.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // A missing folder gives ENOENT too, so an empty result does not prove that the key
        // exists. Callers that need to know run check_folder first.
        if (errno == ENOENT) return KeyFile{};
        return std::unexpected(from_errno(errno, ERROR_READ_FAULT));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(ERROR_READ_FAULT);
    }
    // Refuses an oversized file before any of it is read. The same limit is tested again in the
    // loop because the size may change after this point.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_KEY_FILE_BYTES) {
        ::close(fd);
        return std::unexpected(ERROR_FILE_TOO_LARGE);
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return std::unexpected(from_errno(err, ERROR_READ_FAULT));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_KEY_FILE_BYTES) {  // grew while being read
            ::close(fd);
            return std::unexpected(ERROR_FILE_TOO_LARGE);
        }
    }
    ::close(fd);
    return parse_key_file(text);
}

// A write may take only part of the bytes, so the view shrinks by what was taken until it is
// empty. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the key's file with `text`: a temporary file in the same folder, written, flushed to
// disk and renamed over the old one. On failure the old file is untouched and the temporary removed.
Status replace_key_file(const std::filesystem::path& folder, std::string_view text) {
    // Tested before the temporary file exists, so nothing needs cleaning up. It also keeps a file
    // from being written that read_key_file would later refuse to open.
    if (text.size() > MAX_KEY_FILE_BYTES) return ERROR_FILE_TOO_LARGE;
    // The same folder means the same file system, which rename needs to swap the files in one
    // step. mkostemp fills in the X characters inside this string, so tmp then holds the real name
    // for unlink and rename.
    std::string tmp = (folder / ".values.reg.XXXXXX").string();
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return from_errno(errno, ERROR_WRITE_FAULT);
    // The flush has to come before the rename. Otherwise a power loss could leave the final name
    // pointing at contents that never reached the disk.
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return from_errno(err, ERROR_WRITE_FAULT);
    }
    // Some file systems report a failed write only at close, so this result still decides whether
    // the old file may be replaced. The descriptor is not closed a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return from_errno(err, ERROR_WRITE_FAULT);
    }
    const std::filesystem::path target = folder / VALUES_FILE;
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return from_errno(err, ERROR_WRITE_FAULT);
    }
    // Make the rename itself durable; the new file is in place whatever this gives.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ERROR_SUCCESS;
}

// Stat of a key folder: success, or the status of a missing or unusable key.
Status check_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // A path that runs through a plain file counts as a missing key here, whereas from_errno
        // would give ERROR_PATH_NOT_FOUND for ENOTDIR.
        if (errno == ENOENT || errno == ENOTDIR) return ERROR_FILE_NOT_FOUND;
        return from_errno(errno, ERROR_READ_FAULT);
    }
    return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Tries mkdir first and looks only afterwards, so a folder that another process makes at the same
// moment is accepted as existing. `created` is true only when this very call made the folder,
// which is open to its owner alone.
Status make_folder(const std::filesystem::path& folder, bool& created) {
    created = false;
    if (::mkdir(folder.c_str(), 0700) == 0) {
        created = true;
        return ERROR_SUCCESS;
    }
    const int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_SUCCESS;
        return ERROR_PATH_NOT_FOUND;
    }
    if (err == ENOENT || err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return from_errno(err, ERROR_WRITE_FAULT);
}

// Joins the parent's path and folder with the new parts and enters the object in the table. The
// caller must have checked the parts with split_path and must know that the folder exists. The
// object belongs to the table until reg_close_key deletes it.
HKey new_handle(const KeyObject& parent, std::vector<std::string> sub_parts, Access access) {
    auto* key = new KeyObject;
    key->parts = parent.parts;
    key->parts.insert(key->parts.end(), sub_parts.begin(), sub_parts.end());
    key->folder = folder_of(parent);
    for (const auto& p : sub_parts) key->folder /= p;
    key->access = access;
    std::lock_guard lock(handles_mutex);
    open_handles().insert(key);
    return key;
}

}  // namespace

// A fixed address, so the root can be recognised by comparing pointers, as is_open and
// reg_close_key do.
const HKey HKEY_CURRENT_USER = &root_key;

std::filesystem::path registry_root() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; it would
    // make the registry depend on the working directory.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            // Without a usable HOME the user database supplies the home folder, and "/" is the
            // last resort.
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : "/";
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / "tessavane" / "registry";
}

Status reg_open_key_ex(HKey parent, std::string_view sub_key, std::uint32_t /*options*/, Access access,
                       HKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!is_open(parent)) return ERROR_INVALID_HANDLE;
    auto parts = split_path(sub_key);
    if (!parts) return ERROR_INVALID_PARAMETER;
    std::filesystem::path folder = folder_of(*parent);
    for (const auto& p : *parts) folder /= p;
    if (const Status s = check_folder(folder); s != ERROR_SUCCESS) return s;
    // Read only to learn whether it can be read: a file that is too large or unreadable fails the
    // open here and not at the first query. The parsed values are dropped.
    auto file = read_key_file(folder);
    if (!file) return file.error();
    *result = new_handle(*parent, std::move(*parts), access);
    return ERROR_SUCCESS;
}

Status reg_create_key_ex(HKey parent, std::string_view sub_key, std::uint32_t options, Access access,
                         HKey* result, Disposition* disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!is_open(parent)) return ERROR_INVALID_HANDLE;
    if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    auto parts = split_path(sub_key);
    if (!parts) return ERROR_INVALID_PARAMETER;

    std::filesystem::path folder = folder_of(*parent);
    // Only the root may bring its own folder into being. For another parent the folder must still
    // be there, so a handle whose key was removed from disk gives ERROR_FILE_NOT_FOUND and does
    // not revive it.
    if (parent->root) {
        // The root folders themselves (…/tessavane/registry) are made as needed.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return ec.value() == ENOTDIR || ec.value() == EEXIST ? ERROR_PATH_NOT_FOUND
                                                                     : from_errno(ec.value(), ERROR_WRITE_FAULT);
    } else if (const Status s = check_folder(folder); s != ERROR_SUCCESS) {
        return s;
    }
    bool created = false;
    // make_folder resets `created` each time, so the last part alone decides the disposition. With
    // an empty path the loop does not run and the key is reported as existing.
    for (const auto& p : *parts) {
        folder /= p;
        if (const Status s = make_folder(folder, created); s != ERROR_SUCCESS) return s;
    }
    auto file = read_key_file(folder);
    if (!file) return file.error();
    struct stat st {};
    // read_key_file gives the same empty result for a missing file and for one without values, so
    // a separate stat tells them apart. Only a missing file is written, with header and section
    // line; an existing one is left alone.
    if (::stat((folder / VALUES_FILE).c_str(), &st) != 0) {
        std::vector<std::string> all = parent->parts;
        all.insert(all.end(), parts->begin(), parts->end());
        if (const Status s = replace_key_file(folder, write_key_file(KeyFile{}, path_text(all)));
            s != ERROR_SUCCESS) {
            return s;
        }
    }
    if (disposition != nullptr) {
        *disposition = created ? Disposition::CreatedNewKey : Disposition::OpenedExistingKey;
    }
    *result = new_handle(*parent, std::move(*parts), access);
    return ERROR_SUCCESS;
}

Status reg_query_value_ex(HKey key, std::string_view name, ValueType* type, std::uint8_t* data,
                          std::uint32_t* size) {
    if (!is_open(key)) return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    auto file = read_key_file(folder_of(*key));
    if (!file) return file.error();
    const StoredValue* value = file->find(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the size is compared, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type != nullptr) *type = value->type;
    const auto needed = static_cast<std::uint32_t>(value->data.size());
    if (size == nullptr) return ERROR_SUCCESS;
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // With a 6-byte value and *size at 4, the buffer stays untouched, *size becomes 6 and the
    // caller can try again with enough room.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (needed != 0) std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

Status reg_set_value_ex(HKey key, std::string_view name, ValueType type, const std::uint8_t* data,
                        std::uint32_t size) {
    if (!is_open(key)) return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    // Null data is accepted with size 0 and stores an empty value. A value within this limit can
    // still be too long as text: 400000 bytes in hex form take about 1.2 million characters, and
    // replace_key_file then answers ERROR_FILE_TOO_LARGE.
    if ((data == nullptr && size != 0) || size > MAX_VALUE_BYTES) return ERROR_INVALID_PARAMETER;
    const std::filesystem::path folder = folder_of(*key);
    // Setting a value does not create the key. This holds for the root as well, whose folder first
    // appears through reg_create_key_ex.
    if (const Status s = check_folder(folder); s != ERROR_SUCCESS) return s;
    auto file = read_key_file(folder);
    if (!file) return file.error();
    file->set(name, type, std::vector<std::uint8_t>(data, data + size));
    return replace_key_file(folder, write_key_file(*file, path_text(key->parts)));
}

Status reg_delete_value(HKey key, std::string_view name) {
    if (!is_open(key)) return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::filesystem::path folder = folder_of(*key);
    if (const Status s = check_folder(folder); s != ERROR_SUCCESS) return s;
    auto file = read_key_file(folder);
    if (!file) return file.error();
    // Returns before anything is written, so deleting an absent name leaves the file as it is.
    if (!file->erase(name)) return ERROR_FILE_NOT_FOUND;
    return replace_key_file(folder, write_key_file(*file, path_text(key->parts)));
}

Status reg_close_key(HKey key) {
    if (key == &root_key) return ERROR_SUCCESS;
    {
        std::lock_guard lock(handles_mutex);
        // The erase decides who frees the object: of two threads closing the same handle, one gets
        // 1 and goes on to delete, the other gets 0 and an error. A null handle also ends here.
        if (open_handles().erase(key) == 0) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

// Wraps the raw handle at once, so from here on the Key's destructor closes it.
std::expected<Key, Status> open_key(HKey parent, std::string_view sub_key, Access access) {
    HKey handle = nullptr;
    const Status status = reg_open_key_ex(parent, sub_key, 0, access, &handle);
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    return Key(handle);
}

std::expected<Key, Status> create_key(HKey parent, std::string_view sub_key, Access access,
                                      Disposition* disposition) {
    HKey handle = nullptr;
    const Status status = reg_create_key_ex(parent, sub_key, REG_OPTION_NON_VOLATILE, access, &handle, disposition);
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    return Key(handle);
}

std::string status_text(Status code) {
    switch (code) {
        case ERROR_SUCCESS: return "The operation succeeded.";
        case ERROR_FILE_NOT_FOUND: return "The file or value does not exist.";
        case ERROR_PATH_NOT_FOUND: return "The path does not exist or is not a folder.";
        case ERROR_ACCESS_DENIED: return "Access is denied.";
        case ERROR_INVALID_HANDLE: return "The key handle is not open.";
        case ERROR_NOT_ENOUGH_MEMORY: return "There is not enough memory.";
        case ERROR_INVALID_DRIVE: return "The drive does not exist.";
        case ERROR_WRITE_FAULT: return "The registry file could not be written.";
        case ERROR_READ_FAULT: return "The registry file could not be read.";
        case ERROR_BAD_NETPATH: return "The network path does not exist.";
        case ERROR_BAD_NET_NAME: return "The network name does not exist.";
        case ERROR_INVALID_PARAMETER: return "A parameter is not valid.";
        case ERROR_DISK_FULL: return "The disk is full.";
        case ERROR_FILENAME_EXCED_RANGE: return "A name in the path is too long.";
        case ERROR_FILE_TOO_LARGE: return "The registry file is larger than the limit.";
        case ERROR_MORE_DATA: return "The value is larger than the buffer.";
        case ERROR_REGISTRY_IO_FAILED: return "An input or output operation on the registry file failed.";
        default: return "Unknown error.";
    }
}

std::string describe_status(Status code) {
    return fmt::format("{} (os error {})", status_text(code), code);
}

}  // namespace tessavane::platform::registry
