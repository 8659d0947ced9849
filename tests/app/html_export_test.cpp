// The HTML export against a small stand-in web folder: what the browser needs is
// inlined where the page looks for it, the modules become one script, and nothing
// in the song's title or the scripts can end an element early. The page playing
// in a browser is tests/web/browser/exported_piece.test.mjs.
#include "app/html_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/web_folder.h"
#include "loading/song_source.h"
#include "support/song_fixtures.h"

namespace doziveda {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The text between <script ... id="ID"...> and the next </script>.
std::string element(const std::string& page, const std::string& id) {
    const size_t open = page.find("id=\"" + id + "\"");
    if (open == std::string::npos) return "<missing>";
    const size_t start = page.find('>', open) + 1;
    return page.substr(start, page.find("</script>", start) - start);
}

class HtmlExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("doziveda-html-export-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The page itself: the export edits its text.
        fs::copy_file(fs::path(DOZIVEDA_SOURCE_DIR) / "web/page/index.html", folder / "index.html");
        writeFile(folder / "main.mjs", "const end = '</script>';\n");
        writeFile(folder / "doziveda_engine.mjs",
                  "var createDozivedaEngine = (() => { var dir = import.meta.url; return 1; });\n"
                  "export default createDozivedaEngine;\n");
        writeFile(folder / "engine_core.mjs",
                  "import createDozivedaEngine from './doziveda_engine.mjs';\nexport const kSliceFrames = 256;\n"
                  "export class EngineCore {}\n");
        writeFile(folder / "render_worker.mjs", "import { EngineCore } from './engine_core.mjs';\nself.worker = 1;\n");
        writeFile(folder / "worklet.mjs", "import { EngineCore } from './engine_core.mjs';\nregisterProcessor('x');\n");
        writeFile(folder / "doziveda_engine.wasm", std::string("\0asm\x01\0\0\0", 8));
        // Files the export leaves out but the web folder must have.
        for (std::string_view name : kWebPlayerFiles) {
            if (!fs::exists(folder / name)) writeFile(folder / name, "");
        }
        fs::create_directories(folder / kEditorFolder);
        for (std::string_view name : kEditorFiles) writeFile(folder / kEditorFolder / name, "");
        // What an export with the editor adds.
        writeFile(folder / "doziveda_toolchain.mjs",
                  "var createDozivedaToolchain = (() => 2);\nexport default createDozivedaToolchain;\n");
        writeFile(folder / "compile_worker.mjs",
                  "import createDozivedaToolchain from './doziveda_toolchain.mjs';\nself.compiles = 1;\n");
        writeFile(folder / "doziveda_toolchain.wasm", std::string("\0asm", 4));
        writeFile(folder / "editor.mjs", "import { Studio } from './studio.mjs';\nexport const e = '</SCRIPT>';\n");
        writeFile(folder / kEditorFolder / "codemirror.css", ".a { content: '</style>'; }\n");
        writeFile(folder / kEditorFolder / "lint.css", ".lint {}\n");
        writeFile(folder / kEditorFolder / "codemirror.js", "window.CodeMirror = 1;");
        writeFile(folder / kEditorFolder / "toml.js", "mode('toml');");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(HtmlExportTest, InlinesModuleSongAndScripts) {
    const std::vector<uint8_t> image = fixtures::sawSong().write();
    const std::string page = buildHtmlExport(image, "Night & <Day> \"live\"", folder);

    EXPECT_EQ(page.find("src=\"main.mjs\""), std::string::npos);
    EXPECT_NE(page.find("<title>Night &amp; &lt;Day&gt; &quot;live&quot;</title>"), std::string::npos);
    // Without the toolchain the page refuses song texts and MIDI files: its hint
    // offers song images only.
    const size_t drop = page.find("<div id=\"drop\">");
    ASSERT_NE(drop, std::string::npos);
    EXPECT_EQ(page.substr(drop, page.find("<button", drop) - drop), "<div id=\"drop\">Drop a song image here, or ");
    EXPECT_NE(page.find("data-title=\"Night &amp; &lt;Day&gt; &quot;live&quot;\""), std::string::npos);
    // "\0asm\1\0\0\0" in base64.
    EXPECT_EQ(element(page, "dz-wasm"), "AGFzbQEAAAA=");
    EXPECT_FALSE(element(page, "dz-song").empty());

    const std::string worker = element(page, "dz-worker");
    EXPECT_EQ(worker.find("import "), std::string::npos) << worker;
    EXPECT_EQ(worker.find("export "), std::string::npos) << worker;
    EXPECT_EQ(worker.find("import.meta"), std::string::npos) << worker;
    EXPECT_NE(worker.find("const kSliceFrames = 256;"), std::string::npos) << worker;
    EXPECT_NE(worker.find("self.worker = 1;"), std::string::npos) << worker;
    EXPECT_NE(element(page, "dz-worklet").find("registerProcessor('x');"), std::string::npos);
    // The string in main.mjs no longer ends its element.
    EXPECT_NE(page.find("const end = '<\\/script>';"), std::string::npos);
}

// The text is carried exactly, whatever it holds; the toolchain and the compile
// worker become one script; the editor's modules stay modules; CodeMirror comes
// inline in order. Nothing inlined ends its element early.
TEST_F(HtmlExportTest, CarriesTheEditorAndTheTextWhenGivenOne) {
    const std::vector<uint8_t> image = fixtures::sawSong().write();
    const std::string plain = buildHtmlExport(image, "Saw", folder);
    const std::string text = "[song]\ntitle = \"</script> & \u00e9\"\n";
    const std::string page = buildHtmlExport(image, "Saw", folder, CarriedText{"My \"song\"", text});

    const size_t open = page.find("id=\"dz-text\" data-name=\"My &quot;song&quot;\">");
    ASSERT_NE(open, std::string::npos);
    // "[song]\ntitle = \"</script> & é\"\n" in base64.
    EXPECT_EQ(element(page, "dz-text"), "W3NvbmddCnRpdGxlID0gIjwvc2NyaXB0PiAmIMOpIgo=");
    EXPECT_EQ(element(page, "dz-toolchain"), "AGFzbQ==");
    EXPECT_EQ(element(page, "dz-compiler"),
              "\nvar createDozivedaToolchain = (() => 2);\nself.compiles = 1;\n");
    EXPECT_EQ(element(page, "dz-module-editor.mjs"),
              "\nimport { Studio } from './studio.mjs';\nexport const e = '<\\/SCRIPT>';\n");
    for (std::string_view name : kCarriedModules) {
        EXPECT_NE(element(page, "dz-module-" + std::string(name)), "<missing>") << name;
    }
    EXPECT_NE(page.find("<style>\n.a { content: '<\\/style>'; }\n.lint {}\n</style>"), std::string::npos);
    EXPECT_NE(page.find("<script>\nwindow.CodeMirror = 1;\nmode('toml');\n\n</script>"), std::string::npos);
    // All of it before main.mjs, which looks for it.
    EXPECT_LT(open, page.find("const end = '<\\/script>';"));
    // Without a text the page is the player alone, as before.
    EXPECT_EQ(plain.find("dz-text"), std::string::npos);
    EXPECT_EQ(plain.find("dz-module-"), std::string::npos);
    EXPECT_EQ(plain.find("window.CodeMirror"), std::string::npos);
}

TEST_F(HtmlExportTest, JoinModulesKeepsWhatIsNotImportOrExport) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"import x from './x.mjs';\nlet a = 1;\n", "let a = 1;\n"},
        {"export function f() {}\n", "function f() {}\n"},
        {"  export const notAtLineStart = 1;\n", "  export const notAtLineStart = 1;\n"},
        {"const u = new URL('a', import.meta.url);\n", "const u = new URL('a', '');\n"},
        {"export default thing;\nlast();", "last();\n"},
        {"const important = 'import x';\n", "const important = 'import x';\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(joinModules({c.in}), c.want) << c.in;
}

TEST_F(HtmlExportTest, FailuresAreCommandErrorsAndLeaveNoFile) {
    const std::vector<uint8_t> image = fixtures::sawSong().write();
    // A song that does not load.
    EXPECT_THROW(buildHtmlExport({1, 2, 3}, "x", folder), CommandError);
    // A page without the place for the scripts.
    writeFile(folder / "index.html", "<html></html>");
    EXPECT_THROW(buildHtmlExport(image, "x", folder), CommandError);
    // No web folder: the error says what is missing.
    ::setenv("DOZIVEDA_WEB_DIR", (folder / "absent").c_str(), 1);
    const fs::path output = folder / "piece.html";
    try {
        writeHtmlExport(image, "x", output);
        ADD_FAILURE() << "no error without a web folder";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("web player is not built"), std::string::npos) << e.what();
    }
    ::unsetenv("DOZIVEDA_WEB_DIR");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(folder / "piece.html.part"));
}

TEST_F(HtmlExportTest, WritesTheFileThroughTheWebFolder) {
    ::setenv("DOZIVEDA_WEB_DIR", folder.c_str(), 1);
    const fs::path output = folder / "piece.html";
    writeHtmlExport(fixtures::sawSong().write(), "Saw", output);
    ::unsetenv("DOZIVEDA_WEB_DIR");
    EXPECT_NE(readFile(output).find("<title>Saw</title>"), std::string::npos);
    EXPECT_THROW(writeHtmlExport(fixtures::sawSong().write(), "Saw", folder / "no-such-folder" / "piece.html"),
                 CommandError);
    // Written through a temporary file beside it, which is gone.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("piece.html", 0) != 0 || name == "piece.html") << name;
    }
}

}  // namespace
}  // namespace doziveda
