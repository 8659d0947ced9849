// SoundFont 2 files from outside: the header reader over the file in memory, then
// the look-up of every sample by name (at most 64) and its pitch. A SoundFontError
// is the expected answer to a bad file or an unusable sample.
#include <cstdint>
#include <span>

#include "authoring/soundfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace doziveda;
    try {
        const SoundFont font = SoundFont::parse(std::span<const uint8_t>(data, size), "fuzz.sf2");
        size_t tried = 0;
        for (const SoundFontSample& sample : font.samples()) {
            if (++tried > 64) break;
            try {
                (void)font.find(sample.name).rateScale();
            } catch (const SoundFontError&) {
            }
        }
        (void)font.find("Piano");
    } catch (const SoundFontError&) {
    }
    return 0;
}
