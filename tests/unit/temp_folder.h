#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A new, empty folder of the test's own under the system's temporary folder, as mkdtemp makes
// one, on every system the tests run on.
inline std::string MakeTempFolder(const std::string& stem) {
  std::random_device seed;
  std::mt19937 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / (stem + "-" + std::to_string(random() % 1'000'000));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  throw std::filesystem::filesystem_error("no temporary folder", base,
                                          std::make_error_code(std::errc::file_exists));
}
