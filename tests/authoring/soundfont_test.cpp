// SoundFont sample lookup: names resolve to the byte range of their 16-bit data in
// the file (checked by reading the samples back at that range), loops come out
// relative to the sample, the engine's 4 MiB window is enforced, and malformed
// files give errors without reading outside their bytes.
#include "authoring/soundfont.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "authoring/rate_scale.h"
#include "voice/note_frequency_table.h"

namespace doziveda {
namespace {

using Bytes = std::vector<uint8_t>;

void putU16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void putU32(Bytes& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    putU32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
    return out;
}

Bytes list(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body(type, type + 4);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("LIST", body);
}

struct Header {
    std::string name;
    uint32_t start, end, startLoop, endLoop, rate;
    uint8_t pitch;
    int8_t correction;
    uint16_t type;
};

Bytes shdr(const std::vector<Header>& headers) {
    Bytes out;
    for (const Header& h : headers) {
        char name[20] = {};
        std::memcpy(name, h.name.data(), std::min<size_t>(h.name.size(), 20));
        out.insert(out.end(), name, name + 20);
        for (uint32_t v : {h.start, h.end, h.startLoop, h.endLoop, h.rate}) putU32(out, v);
        out.push_back(h.pitch);
        out.push_back(uint8_t(h.correction));
        putU16(out, 0);  // sample link
        putU16(out, h.type);
    }
    return out;
}

// sample point i of the fixture's 'smpl' data
int16_t point(uint32_t i) {
    return int16_t(i * 37 - 9000);
}

const Header kEos = {"EOS", 0, 0, 0, 0, 0, 0, 0, 0};

// A small SoundFont: INFO (version 2.1, a name), 'smpl' with `points` sample
// points, a 'phdr' the lookup skips, and the given sample headers.
Bytes soundFont(const std::vector<Header>& headers, uint32_t points = 400, uint16_t major = 2) {
    Bytes smpl;
    for (uint32_t i = 0; i < points; ++i) putU16(smpl, uint16_t(point(i)));
    Bytes version;
    putU16(version, major);
    putU16(version, 1);
    const std::string title = "Test";
    Bytes body = {'s', 'f', 'b', 'k'};
    for (const Bytes& l : {list("INFO", {chunk("ifil", version), chunk("INAM", Bytes(title.begin(), title.end()))}),
                           list("sdta", {chunk("smpl", smpl)}),
                           list("pdta", {chunk("phdr", Bytes(38, 0)), chunk("shdr", shdr(headers))})}) {
        body.insert(body.end(), l.begin(), l.end());
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    putU32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

const std::vector<Header> kHeaders = {
    {"Sine", 0, 100, 10, 90, 22050, 69, -5, 1},
    {"Square", 146, 246, 150, 300, 44100, 255, 0, 1},  // unpitched; loop beyond the end
    {"Sine", 292, 300, 292, 300, 8000, 60, 0, 1},      // a second "Sine"
    kEos,
};

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SoundFontError& e) {
        return e.what();
    }
    return "no error";
}

// Adds delta to the u32 at byte at.
void adjustU32(Bytes& b, size_t at, int32_t delta) {
    const uint32_t v = (b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24) + uint32_t(delta);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// File offset of the first chunk or list with this id or list type.
size_t findId(const Bytes& b, const char* id) {
    for (size_t i = 0; i + 4 <= b.size(); ++i) {
        if (std::memcmp(&b[i], id, 4) == 0) return i;
    }
    return 0;
}

TEST(SoundFontTest, ResolvesNamesToByteRanges) {
    const Bytes file = soundFont(kHeaders);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("doziveda-sf-" + std::to_string(getpid()) + ".sf2"))
                                 .string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
    const SoundFont font = SoundFont::read(path);
    std::filesystem::remove(path);

    EXPECT_EQ(font.versionMajor(), 2);
    ASSERT_EQ(font.samples().size(), 3u);  // the terminal record is not a sample
    EXPECT_EQ(font.sampleDataOffset(), findId(file, "smpl") + 8);

    struct Case {
        const char* name;
        uint32_t firstPoint, points;
        bool hasLoop;
        int32_t loopStart, loopEnd;
        uint32_t rate;
        int32_t rootNote, cents, sameNameCount;
    };
    const Case cases[] = {
        {"Sine", 0, 100, true, 10, 90, 22050, 69, -5, 2},
        {"Square", 146, 100, false, 0, 0, 44100, 60, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GmSampleRange range = font.find(c.name);
        EXPECT_EQ(range.length, 2 * c.points);
        EXPECT_EQ(range.samples(), c.points);
        // The engine reads 16-bit values at offset + 2i: they must be the sample's points.
        ASSERT_LE(range.offset + range.length, file.size());
        for (uint32_t i = 0; i < c.points; ++i) {
            const int16_t v = int16_t(file[range.offset + 2 * i] | file[range.offset + 2 * i + 1] << 8);
            ASSERT_EQ(v, point(c.firstPoint + i)) << "point " << i;
        }
        EXPECT_EQ(range.hasLoop, c.hasLoop);
        EXPECT_EQ(range.loopStart, c.loopStart);
        EXPECT_EQ(range.loopEnd, c.loopEnd);
        EXPECT_EQ(range.sampleRate, c.rate);
        EXPECT_EQ(range.rootNote, c.rootNote);
        EXPECT_EQ(range.centsCorrection, c.cents);
        EXPECT_EQ(range.sameNameCount, uint32_t(c.sameNameCount));
        EXPECT_EQ(range.index, c.firstPoint == 0 ? 0u : 1u);
    }
}

// rateScale plays the recording at its own speed at its root note: the player's
// increment there, rateScale x frequency / 44100, is sampleRate / 44100.
TEST(SoundFontTest, RateScale) {
    EXPECT_EQ(rateScaleFor(44100.0, 60), 44100.0f / noteFrequencyTable[60]);  // the player's default

    struct Case {
        double rate;
        int note;
        double cents;
        double wantIncrement;
    };
    const Case cases[] = {
        {22050.0, 69, 0.0, 0.5},
        {32000.0, 40, 0.0, 32000.0 / 44100.0},
        {22050.0, 69, 1200.0, 1.0},  // an octave up reads twice as fast
        {22050.0, 69, -5.0, 0.5 * std::pow(2.0, -5.0 / 1200.0)},
    };
    for (const Case& c : cases) {
        const double increment = double(rateScaleFor(c.rate, c.note, c.cents)) * noteFrequencyTable[c.note] / 44100.0;
        EXPECT_NEAR(increment, c.wantIncrement, 1e-6) << c.rate << " Hz, note " << c.note << ", " << c.cents;
    }

    const GmSampleRange sine = SoundFont::parse(soundFont(kHeaders)).find("Sine");
    EXPECT_EQ(sine.rateScale(), rateScaleFor(22050.0, 69, -5.0));
}

TEST(SoundFontTest, LookupErrors) {
    const SoundFont font = SoundFont::parse(soundFont({
        {"Sine", 0, 100, 0, 0, 22050, 60, 0, 1},
        {"Rom", 0, 100, 0, 0, 22050, 60, 0, 0x8001},
        {"Vorbis", 0, 100, 0, 0, 22050, 60, 0, 0x0011},
        {"Empty", 50, 50, 0, 0, 22050, 60, 0, 1},
        {"Reversed", 60, 50, 0, 0, 22050, 60, 0, 1},
        {"PastSmpl", 350, 401, 0, 0, 22050, 60, 0, 1},
        kEos,
    }), "gm.sf2");
    struct Case {
        const char* name;
        const char* wantMessage;
    };
    const Case cases[] = {
        {"Piano", "gm.sf2: no sample named \"Piano\""},
        {"sine", "no sample named \"sine\" (there is \"Sine\"; names are case-sensitive)"},
        {"EOS", "no sample named \"EOS\""},
        {"Rom", "is a ROM sample"},
        {"Vorbis", "is compressed"},
        {"Empty", "has no data (start 50, end 50)"},
        {"Reversed", "has no data (start 60, end 50)"},
        {"PastSmpl", "ends at sample point 401, beyond the 400 points of the sample data"},
    };
    for (const Case& c : cases) {
        const std::string message = errorOf([&] { font.find(c.name); });
        EXPECT_NE(message.find(c.wantMessage), std::string::npos) << c.name << ": " << message;
    }
}

// The engine reads the first 4,194,304 bytes of the file: a sample ending exactly
// there resolves, one point more does not.
TEST(SoundFontTest, FourMebibyteWindow) {
    const uint32_t points = 2100000;  // 4.2 MB of sample data
    const size_t smplData = findId(soundFont({kEos}, 2), "smpl") + 8;  // the layout does not depend on counts
    const uint32_t lastPoint = uint32_t((4194304 - smplData) / 2);    // first point past the window
    const Bytes file = soundFont({{"Fits", lastPoint - 1000, lastPoint, 0, 0, 44100, 60, 0, 1},
                                  {"Beyond", lastPoint - 1000, lastPoint + 1, 0, 0, 44100, 60, 0, 1},
                                  kEos},
                                 points);
    const SoundFont font = SoundFont::parse(file);
    ASSERT_EQ(font.sampleDataOffset(), smplData);
    const GmSampleRange fits = font.find("Fits");
    EXPECT_EQ(fits.offset + fits.length, 4194304u);
    EXPECT_NE(errorOf([&] { font.find("Beyond"); }).find("beyond the first 4,194,304 bytes that the engine reads"),
              std::string::npos);
}

TEST(SoundFontTest, MalformedFilesAreErrors) {
    const Bytes good = soundFont(kHeaders);
    const size_t sdta = findId(good, "sdta") - 8;  // the LIST header of the sample data
    const size_t smpl = findId(good, "smpl");
    const size_t pdta = findId(good, "pdta") - 8;
    const size_t shdrAt = findId(good, "shdr");
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* wantMessage;
    };
    const Case cases[] = {
        {"short file", [](Bytes& b) { b.resize(10); }, "too short for a RIFF header"},
        {"not RIFF", [](Bytes& b) { b[0] = 'X'; }, "no RIFF 'sfbk' form"},
        {"not sfbk", [](Bytes& b) { b[8] = 'X'; }, "no RIFF 'sfbk' form"},
        {"RIFF size past the file", [](Bytes& b) { b[4] += 2; }, "the RIFF form claims"},
        {"truncated file", [](Bytes& b) { b.erase(b.end() - 100, b.end()); }, "the RIFF form claims"},
        {"LIST size past the form", [&](Bytes& b) { b[sdta + 4] = 0xF0, b[sdta + 5] = 0xFF; },
         "chunk 'LIST' at byte"},
        {"smpl size past its list", [&](Bytes& b) { b[smpl + 6] = 0x01; }, "chunk 'smpl' at byte"},
        {"huge smpl size", [&](Bytes& b) { b[smpl + 4] = b[smpl + 5] = b[smpl + 6] = b[smpl + 7] = 0xFF; },
         "claims 4,294,967,295 bytes"},
        {"shdr not whole records",
         [&](Bytes& b) {  // the last record two bytes short, every size consistent
             b.erase(b.end() - 2, b.end());
             for (size_t size : {shdrAt + 4, pdta + 4, size_t(4)}) adjustU32(b, size, -2);
         },
         "the 'shdr' chunk is 182 bytes, not a whole number of 46-byte sample headers"},
        {"bytes after the last chunk of a list", [&](Bytes& b) { adjustU32(b, shdrAt + 4, -2); },
         "2 stray bytes at byte"},
        {"LIST too short for a type",
         [](Bytes& b) {
             const Bytes empty = {'L', 'I', 'S', 'T', 0, 0, 0, 0};
             b.insert(b.begin() + 12, empty.begin(), empty.end());
             b[4] += 8;
         },
         "LIST chunk at byte 12 is 0 bytes, too short for its type"},
        {"no smpl", [&](Bytes& b) { std::memcpy(&b[smpl], "xxxx", 4); }, "no sample data"},
        {"no shdr", [&](Bytes& b) { std::memcpy(&b[shdrAt], "xxxx", 4); }, "no sample headers"},
        {"SoundFont 3", [](Bytes& b) { b[findId(b, "ifil") + 8] = 3; }, "a SoundFont 3 file"},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const std::string message = errorOf([&] { SoundFont::parse(bytes, "bad.sf2"); });
        EXPECT_EQ(message.rfind("bad.sf2: ", 0), 0u) << c.what << ": " << message;
        EXPECT_NE(message.find(c.wantMessage), std::string::npos) << c.what << ": " << message;
    }
    EXPECT_NE(errorOf([] { SoundFont::read("/nonexistent/gm.sf2"); }).find("/nonexistent/gm.sf2: cannot open"),
              std::string::npos);

    // Every truncation, and the form size following it, parses or fails cleanly:
    // no chunk size may take a read past the bytes there are.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + long(n));
        if (n >= 8) {
            const uint32_t form = uint32_t(n - 8);
            for (int i = 0; i < 4; ++i) cut[4 + i] = uint8_t(form >> (8 * i));
        }
        try {
            SoundFont::parse(cut);
        } catch (const SoundFontError&) {
        }
    }
}

}  // namespace
}  // namespace doziveda
