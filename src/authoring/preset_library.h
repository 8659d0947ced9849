// PresetLibrary: resolves `use = "NAME"` in song texts, so that an instrument (a
// whole channel setup) or a patch is written once and used by several channels.
//
// A channel table or a patch table may name a definition with `use`; the result is
// the definition with the table's other keys laid over it, key by key and table by
// table (a patch table inside that has its own `use` replaces the inherited patch
// instead of being laid over it). Definitions may use others in turn.
//
// A name is looked up, in order:
//   - in the song's own `[instrument.NAME]` (for channels) or `[patch.NAME]` (for
//     patches) tables;
//   - as a preset file NAME.toml in the folder of the file that says `use`, then in
//     its `presets` subfolder, then in each search folder in turn. A name with a '/'
//     or ending in ".toml" is a file path relative to the file that says `use`.
// A song text is never a preset: the search passes over the song being compiled and
// over any file with a song's sections at its top (isSongText), so that a song
// saved under a preset's name, or a MIDI file's arrangement saved beside it, does
// not take the place of the preset it uses.
// A preset file holds one definition at its top level: a patch when it has an
// `oscillators` table, otherwise an instrument (channel keys). A patch may use an
// instrument file: it takes that instrument's patch 0. A `description` key at the
// top of a preset file is for people and is dropped; so is `range = ["C1", "C3"]`,
// the notes the preset is meant for (checked, lowest first).
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace doziveda {

// A table with its presets resolved. Every entry refers to the key and value as
// they were written (in the song or in a preset file), so that messages still
// point at the right file and line; the nodes belong to the parsed files, which
// the library (and the caller, for the song) keeps alive.
struct ResolvedTable {
    struct Entry {
        const toml::key* key = nullptr;
        const toml::node* value = nullptr;     // a value other than a table
        std::unique_ptr<ResolvedTable> table;  // a table
        // Order of writing: a key of a later layer (a table laid over a preset) has
        // a larger number than the keys of the definitions below it.
        uint32_t layer = 0;
    };
    std::map<std::string, Entry> entries;
    const toml::node* source = nullptr;  // the table written last, for messages

    const Entry* find(const std::string& key) const {
        const auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    }
};

// The notes a preset is meant for, from its `range` key: a list of two note names
// or numbers, lowest first. Raises SongCompileError for anything else.
struct PresetRange {
    int lowest = 0;
    int highest = 127;

    bool contains(int note) const { return note >= lowest && note <= highest; }
};
PresetRange readPresetRange(const toml::node& node, const std::string& keyPath);

// The top-level sections of a song text.
extern const std::vector<std::string> kSongSections;

// True for a parsed file that is a song rather than a preset: one of kSongSections
// stands at its top level (a preset file holds a channel's or a patch's keys there,
// none of which is named like a section).
bool isSongText(const toml::table& top);

class PresetLibrary {
public:
    // songPatches and songInstruments: the song's [patch] and [instrument] tables
    // (null when absent); they must outlive the library. songPath is the song's own
    // file, which is never taken as a preset (it need not exist).
    PresetLibrary(const toml::table* songPatches, const toml::table* songInstruments,
                  std::vector<std::filesystem::path> searchDirs, std::filesystem::path songPath = {});

    // The table with every `use` in it resolved. keyPath names the table in messages
    // ("channel.3").
    ResolvedTable expandChannel(const toml::table& channel, const std::string& keyPath);
    ResolvedTable expandPatch(const toml::table& patch, const std::string& keyPath);
    // A table without presets (a bus), in the same form.
    static ResolvedTable plain(const toml::table& table);

    // Every preset file read so far.
    std::vector<std::string> filesRead() const;

private:
    enum class Kind { Channel, PatchList, Patch, Plain };

    ResolvedTable expand(const toml::table& table, Kind kind, const std::string& keyPath);
    void mergeInto(ResolvedTable& base, const toml::table& over, Kind kind, const std::string& keyPath);
    ResolvedTable lookup(Kind kind, const toml::node& useNode, const std::string& keyPath);
    const toml::table* loadFile(const std::filesystem::path& path, const toml::node& useNode,
                                const std::string& keyPath);
    static Kind childKind(Kind kind, const std::string& key);

    const toml::table* songPatches_;
    const toml::table* songInstruments_;
    std::vector<std::filesystem::path> searchDirs_;
    std::filesystem::path songPath_;
    std::map<std::string, std::unique_ptr<toml::table>> files_;  // by path as found
    std::vector<std::string> active_;                            // definitions being expanded
    uint32_t layers_ = 0;                                        // tables laid so far
};

}  // namespace doziveda
