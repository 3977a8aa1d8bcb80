#pragma once
// A per-user registry shaped like the Win32 one: keys addressed by backslash paths under
// HKEY_CURRENT_USER, values with a type number and raw bytes, and the Win32 result codes.
//
// Storage: one text file per key, in the regedit ".reg" style, under
// $XDG_CONFIG_HOME/tessavane/registry/ (default ~/.config/tessavane/registry/) with the key path as
// folders: the key Software\Tessavane\Sorvel is the folder Software/Tessavane/Sorvel and its values
// live in the file values.reg inside it:
//
//     Windows Registry Editor Version 5.00
//
//     [HKEY_CURRENT_USER\Software\Tessavane\Sorvel]
//     "backgroundcolor"="#012e0e"
//     "size"=dword:0000005a
//     "blob"=hex(3):01,02,ff
//
// A string value is written in quotes only when its bytes are exactly a UTF-16 text with one
// terminating NUL; a 4-byte REG_DWORD as dword:; everything else as hex(N): with its raw bytes.
// Value names match without regard to letter case and keep the case they were first written in.
// Lines that do not read are kept as they are and written back on the next change of the key.
// Every change replaces the key's file atomically (temporary file, fsync, rename): a failure leaves
// the file exactly as it was.
//
// Limits: a key file over 1 MiB does not open (ERROR_FILE_TOO_LARGE); a value over 1 MiB is not
// stored. Key paths are case-sensitive, as the file system is; a path part holding '/' or NUL, or
// equal to "." or "..", or empty, is refused with ERROR_INVALID_PARAMETER.
//
// Main thread use is intended; every call is safe from any thread (a lock guards the handle table).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessavane::platform::registry {

// Result codes, with the Win32 numbers.
using Status = std::int32_t;
inline constexpr Status ERROR_SUCCESS = 0;
inline constexpr Status ERROR_FILE_NOT_FOUND = 2;
inline constexpr Status ERROR_PATH_NOT_FOUND = 3;
inline constexpr Status ERROR_ACCESS_DENIED = 5;
inline constexpr Status ERROR_INVALID_HANDLE = 6;
inline constexpr Status ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Status ERROR_INVALID_DRIVE = 15;
inline constexpr Status ERROR_WRITE_FAULT = 29;
inline constexpr Status ERROR_READ_FAULT = 30;
inline constexpr Status ERROR_BAD_NETPATH = 53;
inline constexpr Status ERROR_BAD_NET_NAME = 67;
inline constexpr Status ERROR_INVALID_PARAMETER = 87;
inline constexpr Status ERROR_DISK_FULL = 112;
inline constexpr Status ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr Status ERROR_FILE_TOO_LARGE = 223;
inline constexpr Status ERROR_MORE_DATA = 234;
inline constexpr Status ERROR_REGISTRY_IO_FAILED = 1016;

// Value type numbers. Any other number up to 0xffffffff may be stored and read back as well.
using ValueType = std::uint32_t;
inline constexpr ValueType REG_NONE = 0;
inline constexpr ValueType REG_SZ = 1;
inline constexpr ValueType REG_EXPAND_SZ = 2;
inline constexpr ValueType REG_BINARY = 3;
inline constexpr ValueType REG_DWORD = 4;
inline constexpr ValueType REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ValueType REG_LINK = 6;
inline constexpr ValueType REG_MULTI_SZ = 7;
inline constexpr ValueType REG_QWORD = 11;

// Access rights of a handle. A handle without KEY_SET_VALUE cannot set or delete values
// (ERROR_ACCESS_DENIED); one without KEY_QUERY_VALUE cannot query them.
using Access = std::uint32_t;
inline constexpr Access KEY_QUERY_VALUE = 0x0001;
inline constexpr Access KEY_SET_VALUE = 0x0002;
inline constexpr Access KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr Access KEY_READ = 0x20019;
inline constexpr Access KEY_WRITE = 0x20006;
inline constexpr Access KEY_ALL_ACCESS = 0xF003F;

// Options of reg_create_key_ex. Only the non-volatile kind exists here.
inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;

// What reg_create_key_ex did.
enum class Disposition { CreatedNewKey, OpenedExistingKey };

// An open key. Handles come from reg_open_key_ex and reg_create_key_ex and are released with
// reg_close_key; a handle that is not open (closed twice, never opened) gives ERROR_INVALID_HANDLE.
struct KeyObject;
using HKey = KeyObject*;

// The root of the per-user tree; always open, never closed.
extern const HKey HKEY_CURRENT_USER;

// The largest key file that opens, and the largest value that is stored.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_VALUE_BYTES = 1024 * 1024;

// Opens an existing key below `parent` (the empty path opens `parent` itself).
// ERROR_FILE_NOT_FOUND when the key does not exist.
Status reg_open_key_ex(HKey parent, std::string_view sub_key, std::uint32_t options, Access access,
                       HKey* result);

// Opens the key, creating it and every missing key along the path first.
// `disposition` may be null.
Status reg_create_key_ex(HKey parent, std::string_view sub_key, std::uint32_t options, Access access,
                         HKey* result, Disposition* disposition);

// Reads a value by name (the empty name is the key's default value).
// - `type` may be null; otherwise it receives the value's type number.
// - `data` null: `*size` receives the byte count and the call succeeds.
// - `*size` smaller than the value: ERROR_MORE_DATA and `*size` receives the byte count needed.
// - otherwise the bytes are copied and `*size` receives their count.
// `size` may be null only when `data` is null. A missing value gives ERROR_FILE_NOT_FOUND.
Status reg_query_value_ex(HKey key, std::string_view name, ValueType* type, std::uint8_t* data,
                          std::uint32_t* size);

// Stores a value, replacing one of the same name (compared without regard to case; the stored
// name keeps the case of the first write).
Status reg_set_value_ex(HKey key, std::string_view name, ValueType type, const std::uint8_t* data,
                        std::uint32_t size);

// Removes a value; ERROR_FILE_NOT_FOUND when there is none of that name.
Status reg_delete_value(HKey key, std::string_view name);

// Releases a handle.
Status reg_close_key(HKey key);

// An open key that is closed with its owner: holds one handle of reg_open_key_ex or
// reg_create_key_ex (or none) and closes it when destroyed, reset or assigned over. Moves, never
// copies. Passing it on to the reg_ calls is done with get(); the handle stays owned.
class Key {
public:
    Key() = default;
    explicit Key(HKey handle) noexcept : handle_(handle) {}
    Key(Key&& other) noexcept : handle_(other.release()) {}
    Key& operator=(Key&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { reset(); }

    HKey get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Gives the handle up to the caller, who closes it.
    HKey release() noexcept {
        HKey handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // Closes the handle held, if any, and holds `handle` instead.
    void reset(HKey handle = nullptr) noexcept {
        if (handle_ != nullptr) reg_close_key(handle_);
        handle_ = handle;
    }

private:
    HKey handle_ = nullptr;
};

// reg_open_key_ex and reg_create_key_ex with the handle owned; the result code when they fail.
std::expected<Key, Status> open_key(HKey parent, std::string_view sub_key, Access access);
std::expected<Key, Status> create_key(HKey parent, std::string_view sub_key, Access access,
                                      Disposition* disposition = nullptr);

// The readable text of a result code, e.g. "Access is denied." for 5.
std::string status_text(Status code);

// The code and its text in one line: "Access is denied. (os error 5)".
std::string describe_status(Status code);

// The folder that holds HKEY_CURRENT_USER, read from the environment at every call.
std::filesystem::path registry_root();

}  // namespace tessavane::platform::registry
