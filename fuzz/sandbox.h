// One fresh folder per fuzz input: the input file and an "out" folder inside
// it. After the call under test, nothing may have appeared beside them, and
// nothing under "out" may be a link (the engine writes none); either is a
// finding and aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

class Sandbox {
  public:
    // inputName: the file name the input is written under (its suffix picks the reader).
    Sandbox(const std::string &inputName, const std::uint8_t *data, std::size_t size);
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::filesystem::path &input() const { return input_; }
    const std::filesystem::path &out() const { return out_; }
    // Aborts when anything was written outside out().
    void checkContained() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path input_;
    std::filesystem::path out_;
};

} // namespace fuzz
