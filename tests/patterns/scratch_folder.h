/*
 * Gives file tests a known glider, whole-file reads and writes, and a fixture that owns a
 * temporary folder. SetUp makes the folder before each test body and TearDown removes it with
 * everything in it, so tests should keep their files below folder_.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "universe/universe.h"

namespace zelk::testing {

inline const std::vector<CellKey> Glider = {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
inline const std::string GliderFile = "x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!";

// Binary mode keeps CR LF as it is on every platform. A file that cannot be opened reads as an
// empty string.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A fresh folder for each test, removed afterwards whatever permissions the test left in it.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The clock's tick count sets the folder names of successive tests apart.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("zelk-patterns-" + std::to_string(stamp));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    // Passing an error code stops these calls from throwing, so one failure does not end the
    // clean-up.
    std::error_code ignored;
    // The folder comes first, since without read and search permission its entries could not be
    // listed.
    fs::permissions(folder_, fs::perms::all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
      fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder_, ignored);
  }

  // Takes direct entries only, files and folders alike, and throws if the folder cannot be opened.
  std::set<std::string> Listing(const std::filesystem::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> Listing() const { return Listing(folder_); }

  std::filesystem::path folder_;
};

}  // namespace zelk::testing
