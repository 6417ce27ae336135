#pragma once
// A fresh folder for one test: made under the system's temporary folder (or a parent the test
// names, such as a memory file system) with a name no other test or process can have, and removed
// with everything in it when the object goes, so a failing test leaves no debris behind.
#include <string>
#include <string_view>

class TempFolder {
 public:
  // tag: the start of the folder's name, so stray folders tell which tests made them.
  // parent: where to make it; null for the system's temporary folder.
  explicit TempFolder(std::string_view tag = "gls-test", const char* parent = nullptr);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the folder could not be made (the test has already been failed with the reason);
  // Path() is empty then.
  bool Ok() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }
  // Path() + "/" + relative (empty when !Ok()); nothing is made.
  std::string File(std::string_view relative) const;
  // Makes the sub-folder `relative` (and those above it) and returns its path; empty, and the test
  // failed, when it cannot be made.
  std::string Folder(std::string_view relative) const;

 private:
  std::string m_path;
};
