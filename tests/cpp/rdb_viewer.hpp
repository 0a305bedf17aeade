// Loads a lyrdb text with the layout viewer's own library (tests/python/rdb_check.py) and
// returns what it read as JSON; a discarded value when the load failed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orlim_test {

inline nlohmann::json load_in_viewer(const std::string& lyrdb, const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "orlim_rdb_viewer";
    std::filesystem::create_directories(dir);
    const auto file = dir / (name + ".lyrdb");
    const auto out = dir / (name + ".json");
    {
        std::ofstream f(file, std::ios::binary);
        f << lyrdb;
    }
    const std::string cmd = std::string("\"") + ORLIM_PYTHON + "\" \"" + ORLIM_SOURCE_DIR +
                            "/tests/python/rdb_check.py\" \"" + file.string() + "\" > \"" +
                            out.string() + "\"";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "the viewer's library did not load " << file
                     << " (is the klayout Python package installed? scripts/setup)";
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str(), nullptr, false);
}

} // namespace orlim_test
