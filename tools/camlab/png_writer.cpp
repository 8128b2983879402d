/*
 * Writes a PNG frame or raw bytes to a temporary file named after the target, the ".partial-" mark
 * and this process's id, then renames it into place. OpenTemporary, the write, and Commit (which
 * always closes the file) run in that order, so a failed write leaves nothing at the target.
 * RemoveStalePartialFiles deletes temporaries whose process no longer runs.
 */
#include "png_writer.h"

#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace camlab {
namespace {

// OpenTemporary and RemoveStalePartialFiles share this mark, so a file one names is a file the
// other can find.
constexpr char kPartialMark[] = ".partial-";

// Opens a temporary file next to `path`; the caller renames it into place once it is complete.
FILE* OpenTemporary(const std::string& path, std::string* temporary, std::string* error) {
  *temporary = path + kPartialMark + std::to_string(getpid());
  FILE* file = fopen(temporary->c_str(), "wb");
  if (file == nullptr) *error = "cannot write '" + path + "': " + strerror(errno);
  return file;
}

// The first error wins: a close failure is reported only if the write succeeded, and rename runs
// only then. Any failure unlinks the temporary.
bool Commit(FILE* file, const std::string& temporary, const std::string& path, bool ok,
            std::string* error) {
  if (fclose(file) != 0 && ok) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

bool WriteBottomUpBgrAsPng(const std::string& path, const uint8_t* pixels, uint32_t width,
                           uint32_t height, std::string* error) {
  std::string temporary;
  FILE* file = OpenTemporary(path, &temporary, error);
  if (file == nullptr) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGR;
  // A negative stride tells libpng the rows are stored bottom-up.
  const png_int_32 stride = -static_cast<png_int_32>(width * 3);
  bool ok = png_image_write_to_stdio(&image, file, 0, pixels, stride, nullptr) != 0;
  if (!ok) *error = "cannot encode PNG '" + path + "': " + image.message;
  png_image_free(&image);
  return Commit(file, temporary, path, ok, error);
}

bool WriteRawFile(const std::string& path, const uint8_t* bytes, size_t length,
                  std::string* error) {
  std::string temporary;
  FILE* file = OpenTemporary(path, &temporary, error);
  if (file == nullptr) return false;
  bool ok = fwrite(bytes, 1, length, file) == length;
  if (!ok) *error = "cannot write '" + path + "': " + strerror(errno);
  return Commit(file, temporary, path, ok, error);
}

void RemoveStalePartialFiles(const std::string& folder) {
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
    const std::string name = entry.path().filename().string();
    const size_t mark = name.rfind(kPartialMark);
    if (mark == std::string::npos || !entry.is_regular_file(code)) continue;
    // sizeof counts the terminator, hence the minus one: "a.png.partial-4321" yields "4321".
    const std::string digits = name.substr(mark + sizeof kPartialMark - 1);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only probes the process. Only ESRCH (no such process) removes the file, so EPERM or
    // a reused id keeps it.
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), code);
  }
}

}  // namespace camlab
