// The configuration file, its merge with explicit values, and the setting texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orlim_core/config.hpp"

using namespace orlim_core::config;
namespace fs = std::filesystem;

namespace {

// Each test gets its own empty directory under the system temp path. The name joins the run's
// random seed and the test name, so different tests never share files. write drops a file into it,
// and load reads the configuration from it.
class ConfigDir : public ::testing::Test {
protected:
    void SetUp() override {
        // remove_all runs before create_directories so that leftovers from an earlier run with the
        // same seed and test name cannot leak into this test.
        dir_ =
            fs::temp_directory_path() /
            ("orlim_config_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is binary, so the text lands byte for byte. That matters for the empty file (zero
    // bytes) and for the case whose bytes are not UTF-8.
    void write(const char* name, std::string_view text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    OrlimConfig load() const { return OrlimConfig::load(dir_); }
    fs::path dir_;
};

// Sets every key once. In the second connected pair, -3 shows that negative numbers load, and
// 2147483647 shows that the largest 32-bit signed value does too. pad comes before bus and bus
// lists b2 before b1, so the test can see that order is kept and nothing is sorted.
constexpr std::string_view FULL = R"(# project settings
tolerance = 2
top-cell = "top"
html-report = "out/lvs.html"
short-layers = [[1, 0], [2, 0]]
connected-layers = [[[1, 0], [2, 0]], [[-3, 7], [4, 2147483647]]]
format = "json"

[equivalent-ports]
pad = ["e1", "e2", "e3", "e4"]
bus = ["b2", "b1"]
)";

// Groups come back in file order (pad, then bus), and each port list keeps its written order, b2
// before b1.
TEST_F(ConfigDir, FullFileInFileOrder) {
    write("orlim.toml", FULL);
    const OrlimConfig c = load();
    EXPECT_EQ(c.tolerance, 2);
    EXPECT_EQ(c.top_cell, "top");
    EXPECT_EQ(c.html_report, "out/lvs.html");
    EXPECT_EQ(c.short_layers, (std::vector<LayerKey>{{1, 0}, {2, 0}}));
    EXPECT_EQ(c.connected_layers,
              (std::vector<LayerPair>{{{1, 0}, {2, 0}}, {{-3, 7}, {4, 2147483647}}}));
    ASSERT_TRUE(c.equivalent_ports);
    ASSERT_EQ(c.equivalent_ports->size(), 2u);
    EXPECT_EQ((*c.equivalent_ports)[0].component, "pad");
    EXPECT_EQ((*c.equivalent_ports)[1].component, "bus");
    EXPECT_EQ((*c.equivalent_ports)[1].ports, (std::vector<std::string>{"b2", "b1"}));
}

// The cases show the rule for choosing a source. A readable orlim.toml that passes every check is
// the only source, even when it is empty. If it fails to parse, or any known key has the wrong
// type, shape or range, the whole file is discarded and [tool.orlim] of pyproject.toml is used. A
// pyproject without that table, or with a bad value in it, gives the defaults.
TEST_F(ConfigDir, WhichSourceIsUsed) {
    const std::string_view pyproject = R"([project]
name = "chip"

[tool.black]
line-length = 100

[tool.orlim]
short-layers = [[5, 1]]
equivalent-ports = { pad = ["e1", "e2"] }
)";
    // nullopt for a file means it is absent. The other two fields are the tolerance and
    // short_layers that load is expected to give.
    struct Case {
        const char* what;
        std::optional<std::string_view> orlim_toml;
        std::optional<std::string_view> pyproject_toml;
        std::optional<std::int64_t> tolerance;
        std::optional<std::vector<LayerKey>> short_layers;
    };
    // Only pyproject supplies this value, so finding it shows that pyproject was the source.
    // 2147483648 and 9223372036854775808 in the cases are each one past the int32 and int64
    // maximum.
    const std::vector<LayerKey> from_pyproject = {{5, 1}};
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"pyproject alone", std::nullopt, pyproject, std::nullopt, from_pyproject},
        {"a valid orlim.toml hides pyproject", "tolerance = 3\n", pyproject, 3, std::nullopt},
        {"an empty orlim.toml hides pyproject", "", pyproject, std::nullopt, std::nullopt},
        {"syntax error", "tolerance = \n", pyproject, std::nullopt, from_pyproject},
        {"three-element layer", "short-layers = [[1, 0, 5]]\n", pyproject, std::nullopt,
         from_pyproject},
        {"float tolerance", "tolerance = 2.0\n", pyproject, std::nullopt, from_pyproject},
        {"tolerance as text", "tolerance = \"2\"\n", pyproject, std::nullopt, from_pyproject},
        {"report file not text", "html-report = true\n", pyproject, std::nullopt, from_pyproject},
        {"layer beyond 32 bits", "short-layers = [[2147483648, 0]]\n", pyproject, std::nullopt,
         from_pyproject},
        {"tolerance beyond 64 bits", "tolerance = 9223372036854775808\n", pyproject, std::nullopt,
         from_pyproject},
        {"port name not text", "equivalent-ports = { pad = [\"e1\", 2] }\n", pyproject,
         std::nullopt, from_pyproject},
        {"connected pair of three", "connected-layers = [[[1, 0], [2, 0], [3, 0]]]\n", pyproject,
         std::nullopt, from_pyproject},
        {"underscored keys are unknown and ignored", "short_layers = [[9, 9]]\ntolerance = 4\n",
         pyproject, 4, std::nullopt},
        {"pyproject without tool", std::nullopt, "[project]\nname = \"x\"\n", std::nullopt,
         std::nullopt},
        {"pyproject without tool.orlim", std::nullopt, "[tool.other]\nx = 1\n", std::nullopt,
         std::nullopt},
        {"pyproject with a bad key", std::nullopt, "[tool.orlim]\ntolerance = 1.5\n", std::nullopt,
         std::nullopt},
        {"not UTF-8", "top-cell = \"\xff\"\n", pyproject, std::nullopt, from_pyproject},
    };
    // Both files are removed before each case so that one left by the previous case cannot change
    // the result.
    for (const Case& c : cases) {
        fs::remove(dir_ / "orlim.toml");
        fs::remove(dir_ / "pyproject.toml");
        if (c.orlim_toml)
            write("orlim.toml", *c.orlim_toml);
        if (c.pyproject_toml)
            write("pyproject.toml", *c.pyproject_toml);
        const OrlimConfig cfg = load();
        // In the underscored case, short_layers is an unknown key and is skipped without rejecting
        // the file, so tolerance 4 still applies.
        EXPECT_EQ(cfg.tolerance, c.tolerance) << c.what;
        EXPECT_EQ(cfg.short_layers, c.short_layers) << c.what;
        // Among these cases only the pyproject text sets equivalent-ports. So equivalent_ports is
        // present exactly when short_layers equals from_pyproject; comparing nullopt with it is
        // false.
        EXPECT_EQ(cfg.equivalent_ports.has_value(), c.short_layers == from_pyproject) << c.what;
    }
}

// Unlike an empty orlim.toml, a path that exists but cannot be read does not hide pyproject.toml.
TEST_F(ConfigDir, UnreadableOrlimTomlIsPassedOver) {
    fs::create_directory(dir_ / "orlim.toml"); // exists, cannot be read as a file
    write("pyproject.toml", "[tool.orlim]\ntop-cell = \"chip\"\n");
    EXPECT_EQ(load().top_cell, "chip");
}

// to_lvs_config merges field by field. A field given in ExplicitOptions replaces the file's value,
// and every other field keeps the file's value.
TEST(ToLvsConfig, PerFieldMerge) {
    OrlimConfig file;
    file.tolerance = 5;
    file.top_cell = "file_top";
    file.short_layers = std::vector<LayerKey>{{1, 0}};
    file.connected_layers = std::vector<LayerPair>{{{1, 0}, {2, 0}}};
    file.equivalent_ports = std::vector<EquivalentPortGroup>{{"pad", {"e1", "e2"}}};

    const LvsConfig from_file = file.to_lvs_config({});
    EXPECT_EQ(from_file.tolerance, 5);
    EXPECT_EQ(from_file.top_cell, "file_top");
    EXPECT_EQ(from_file.short_layers, (std::vector<LayerKey>{{1, 0}}));
    EXPECT_EQ(from_file.connected_layers.size(), 1u);
    EXPECT_EQ(from_file.equivalent_ports.size(), 1u);

    ExplicitOptions given;
    given.tolerance_given = true;
    given.tolerance = 1;
    given.short_layers = std::vector<LayerKey>{}; // present though empty: replaces the file's
    given.equivalent_ports = std::vector<EquivalentPortGroup>{{"bus", {"a", "b"}}};
    given.top_cell = "cli_top";
    const LvsConfig merged = file.to_lvs_config(given);
    EXPECT_EQ(merged.tolerance, 1);
    EXPECT_EQ(merged.top_cell, "cli_top");
    EXPECT_TRUE(merged.short_layers.empty());
    EXPECT_EQ(merged.connected_layers.size(), 1u);
    ASSERT_EQ(merged.equivalent_ports.size(), 1u);
    EXPECT_EQ(merged.equivalent_ports[0].component, "bus");

    // A tolerance value that is not marked explicit does not override.
    ExplicitOptions unmarked;
    unmarked.tolerance = 2;
    EXPECT_EQ(file.to_lvs_config(unmarked).tolerance, 5);

    // With no file values and no options, the defaults are tolerance 1, no top cell and empty
    // lists.
    const LvsConfig defaults = OrlimConfig{}.to_lvs_config({});
    EXPECT_EQ(defaults.tolerance, 1);
    EXPECT_FALSE(defaults.top_cell);
    EXPECT_TRUE(defaults.short_layers.empty() && defaults.connected_layers.empty() &&
                defaults.equivalent_ports.empty());
}

// Text of the wrong shape gives Warn: no comma, or other than two comma-separated parts. A part
// that is not a valid int32 gives Drop: a non-digit, an empty part, 2147483648, a doubled sign, or
// an inner space. Spaces around parts are trimmed, and one leading + or - is accepted, down to the
// int32 minimum.
TEST(SettingTexts, LayerKeysAndPairs) {
    using R = std::expected<LayerKey, TextIssue>;
    const std::pair<const char*, R> layers[] = {
        {"1,0", LayerKey{1, 0}},
        {" 1 , 0 ", LayerKey{1, 0}},
        {"+7,-2147483648", LayerKey{7, -2147483648}},
        {"1;0", std::unexpected(TextIssue::Warn)},
        {"1,0,0", std::unexpected(TextIssue::Warn)},
        {"1", std::unexpected(TextIssue::Warn)},
        {"1,x", std::unexpected(TextIssue::Drop)},
        {"1,", std::unexpected(TextIssue::Drop)},
        {"2147483648,0", std::unexpected(TextIssue::Drop)},
        {"+-1,0", std::unexpected(TextIssue::Drop)},
        {"1 2,0", std::unexpected(TextIssue::Drop)},
    };
    for (const auto& [text, expected] : layers)
        EXPECT_EQ(parse_layer_key(text), expected) << text;

    using P = std::expected<LayerPair, TextIssue>;
    // The text is split on ':'. Anything but two halves gives Warn. If either half fails as a
    // layer key, the result is Drop, even for a shape failure: "1,0:2" is Drop, although "1" alone
    // is Warn.
    const std::pair<const char*, P> pairs[] = {
        {"1,0:2,0", LayerPair{{1, 0}, {2, 0}}},
        {"1,0:2,0:3,0", std::unexpected(TextIssue::Warn)},
        {"1,0", std::unexpected(TextIssue::Warn)},
        {"1,0:2", std::unexpected(TextIssue::Drop)},
        {"1,0:2,y", std::unexpected(TextIssue::Drop)},
    };
    for (const auto& [text, expected] : pairs)
        EXPECT_EQ(parse_layer_pair(text), expected) << text;
}

// The component ends at the first ':' only, so "a:b:c,d" gives component a with ports "b:c" and
// "d". Ports are split on ',' and trimmed, and a trailing comma keeps an empty name. A single port
// gives Warn, and no ':' at all gives Drop.
TEST(SettingTexts, EquivalentPorts) {
    // When issue is set, only the failure is checked, and component and ports are ignored.
    struct Case {
        const char* text;
        std::optional<TextIssue> issue;
        const char* component;
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {"pad:e1,e2,e3,e4", std::nullopt, "pad", {"e1", "e2", "e3", "e4"}},
        {" pad : e1 , e2 ", std::nullopt, "pad", {"e1", "e2"}},
        {"pad:e1,", std::nullopt, "pad", {"e1", ""}},
        {"a:b:c,d", std::nullopt, "a", {"b:c", "d"}},
        {"pad:e1", TextIssue::Warn, "", {}},
        {"pad", TextIssue::Drop, "", {}},
    };
    for (const Case& c : cases) {
        const auto g = parse_equivalent_ports(c.text);
        if (c.issue) {
            EXPECT_EQ(g, std::unexpected(*c.issue)) << c.text;
            continue;
        }
        ASSERT_TRUE(g) << c.text;
        EXPECT_EQ(g->component, c.component) << c.text;
        EXPECT_EQ(g->ports, c.ports) << c.text;
    }
}

} // namespace
