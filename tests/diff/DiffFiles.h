// Files written for one test, and varnex-diff run on them without a process: its exit status,
// and what it wrote to standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diff/Diff.h"
#include "diff/Options.h"

namespace varnex::diff {

class DiffFiles : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& text) {
    const std::string path =
        ::testing::TempDir() + "varnex_diff_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  ~DiffFiles() override {
    for (const auto& f : files_)
      std::remove(f.c_str());
  }
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    const auto options = ParseOptions(args);
    if (!options) {
      err_ << options.Error();
      return 2;
    }
    return diff::Run(*options, out_, err_);
  }
  std::ostringstream out_, err_;
  std::vector<std::string> files_;
};

}  // namespace varnex::diff
