#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view tag, const char* parent) {
  std::error_code error;
  const fs::path base = parent ? fs::path(parent) : fs::temp_directory_path(error);
  if (error) {
    ADD_FAILURE() << "no temporary folder to make a test folder in: " << error.message();
    return;
  }
  const std::string pattern = (base / (std::string(tag) + "-XXXXXX")).string();
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (!::mkdtemp(text.data())) {
    ADD_FAILURE() << "cannot make a test folder " << pattern << ": " << std::strerror(errno);
    return;
  }
  m_path = text.data();
}

TempFolder::~TempFolder() {
  if (m_path.empty()) return;
  std::error_code error;
  // Folders a test made read-only are opened up first, or their contents could not go.
  ::chmod(m_path.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(m_path, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  error.clear();
  fs::remove_all(m_path, error);
  if (error) ADD_FAILURE() << "cannot remove the test folder " << m_path << ": " << error.message();
}

std::string TempFolder::File(std::string_view relative) const {
  // Without a folder there is no path: never one at the root of the file system.
  return m_path.empty() ? std::string() : m_path + "/" + std::string(relative);
}

std::string TempFolder::Folder(std::string_view relative) const {
  const std::string path = File(relative);
  if (path.empty()) return path;
  std::error_code error;
  fs::create_directories(path, error);
  if (error) {
    ADD_FAILURE() << "cannot make the test folder " << path << ": " << error.message();
    return std::string();
  }
  return path;
}
