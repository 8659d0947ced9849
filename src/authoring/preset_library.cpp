/*
 * Resolves the channel and patch tables of a song text that name a preset with "use", producing a
 * ResolvedTable in which the table's own keys lie over the preset's. lookup searches the song's
 * own [instrument] or [patch] definitions first, then .toml files beside the using file, in a
 * presets folder there and in the search folders; each file is parsed once and kept in files_.
 * expand resolves a table's use first, and mergeInto then overlays its keys, recursing into nested
 * tables. The active_ stack of preset ids still being expanded turns a cycle into an error.
 */
#include "authoring/preset_library.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "authoring/song_format_names.h"
#include "authoring/name_suggestion.h"
#include "authoring/song_text_reader.h"

namespace doziveda {

namespace {

// A slash anywhere, or a ".toml" suffix after at least one character: "kit.toml" and "a/b" count,
// while "kit" and ".toml" alone do not.
bool looksLikePath(const std::string& name) {
    return name.find('/') != std::string::npos || (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0);
}

// A missing file or a filesystem error gives false rather than throwing.
bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Whether two paths name one file (false when either does not exist).
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    // An empty path, such as an empty songPath_, never matches, so no candidate is then skipped as
    // the song.
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

}  // namespace

// A top-level key with any of these names marks a TOML file as a song text rather than a preset.
const std::vector<std::string> kSongSections = {"song", "samples", "patch", "instrument", "channel", "bus", "midi"};

bool isSongText(const toml::table& top) {
    return std::any_of(kSongSections.begin(), kSongSections.end(),
                       [&top](const std::string& section) { return top.contains(section); });
}

// Each of the two elements is a MIDI number from 0 to 127 or a note name read by noteNumber; equal
// notes pass and a descending pair fails. Example: [36, "C3"] reads 36 directly and "C3" through
// noteNumber.
PresetRange readPresetRange(const toml::node& node, const std::string& keyPath) {
    const toml::array& list = readArray(node, keyPath);
    if (list.size() != 2) failAt(node, keyPath, "expected the lowest and the highest note: [\"C1\", \"C3\"]");
    int notes[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        const toml::node& element = *list.get(i);
        const std::string path = keyPath + "[" + std::to_string(i) + "]";
        if (element.is_integer()) {
            notes[i] = static_cast<int>(readInteger(element, path, 0, 127));
            continue;
        }
        const std::string name = readString(element, path);
        const std::optional<int> note = noteNumber(name);
        if (!note) failAt(element, path, "'" + name + "' is not a note name (\"C4\", \"F#2\", \"Bb1\")");
        notes[i] = *note;
    }
    if (notes[0] > notes[1]) failAt(node, keyPath, "the lowest note comes first");
    return {notes[0], notes[1]};
}

// The song's patch and instrument tables are kept as pointers and may be null; resolved entries
// point into them and into the files this library parses, so both must outlive the results.
PresetLibrary::PresetLibrary(const toml::table* songPatches, const toml::table* songInstruments,
                             std::vector<std::filesystem::path> searchDirs, std::filesystem::path songPath)
    : songPatches_(songPatches),
      songInstruments_(songInstruments),
      searchDirs_(std::move(searchDirs)),
      songPath_(std::move(songPath)) {}

ResolvedTable PresetLibrary::expandChannel(const toml::table& channel, const std::string& keyPath) {
    return expand(channel, Kind::Channel, keyPath);
}

ResolvedTable PresetLibrary::expandPatch(const toml::table& patch, const std::string& keyPath) {
    return expand(patch, Kind::Patch, keyPath);
}

// Copies the shape of a table without resolving any use: each key gets a pointer to its node, and
// nested tables become nested ResolvedTables.
ResolvedTable PresetLibrary::plain(const toml::table& table) {
    ResolvedTable resolved;
    resolved.source = &table;
    for (auto&& [key, value] : table) {
        ResolvedTable::Entry& entry = resolved.entries[std::string(key.str())];
        entry.key = &key;
        if (const toml::table* child = value.as_table()) {
            entry.table = std::make_unique<ResolvedTable>(plain(*child));
        } else {
            entry.value = &value;
        }
    }
    return resolved;
}

std::vector<std::string> PresetLibrary::filesRead() const {
    std::vector<std::string> names;
    for (const auto& entry : files_) names.push_back(entry.first);
    return names;
}

// Under a channel, "patches" is a PatchList whose every child is a Patch; everything else is
// Plain, where expand rejects a use.
PresetLibrary::Kind PresetLibrary::childKind(Kind kind, const std::string& key) {
    if (kind == Kind::Channel && key == "patches") return Kind::PatchList;
    if (kind == Kind::PatchList) return Kind::Patch;
    return Kind::Plain;
}

// A named preset becomes the base and the table's keys are merged over it, so a key written here
// wins over the preset's.
ResolvedTable PresetLibrary::expand(const toml::table& table, Kind kind, const std::string& keyPath) {
    ResolvedTable base;
    if (const toml::node* use = table.get("use")) {
        if (kind != Kind::Channel && kind != Kind::Patch) {
            failAt(*use, joinKey(keyPath, "use"), "only a channel or a patch can use a preset");
        }
        base = lookup(kind, *use, keyPath);
    }
    mergeInto(base, table, kind, keyPath);
    return base;
}

void PresetLibrary::mergeInto(ResolvedTable& base, const toml::table& over, Kind kind, const std::string& keyPath) {
    base.source = &over;
    // Each merge call takes a new layer number, so an entry records the latest merge that wrote
    // it; nested calls get numbers after their parent's.
    const uint32_t layer = ++layers_;
    for (auto&& [key, value] : over) {
        const std::string name(key.str());
        if (name == "use") continue;
        const std::string path = joinKey(keyPath, name);
        if (kind == Kind::Channel || kind == Kind::Patch) {
            if (name == "description") continue;
            // A range is only validated; neither it nor a description enters the result.
            if (name == "range") {
                readPresetRange(value, path);
                continue;
            }
        }
        ResolvedTable::Entry& entry = base.entries[name];
        entry.key = &key;
        entry.layer = layer;
        if (const toml::table* table = value.as_table()) {
            const Kind child = childKind(kind, name);
            // A table written over a scalar clears the scalar.
            entry.value = nullptr;
            // A nested table with its own use is expanded afresh and replaces whatever the base
            // held under this key, instead of merging into it.
            if (table->contains("use")) {
                entry.table = std::make_unique<ResolvedTable>(expand(*table, child, path));
                continue;
            }
            // Otherwise its keys merge into the base's table of that name, which is created when
            // the base had none.
            if (!entry.table) entry.table = std::make_unique<ResolvedTable>();
            mergeInto(*entry.table, *table, child, path);
        } else {
            // A scalar written over a table drops the table.
            entry.table.reset();
            entry.value = &value;
        }
    }
}

const toml::table* PresetLibrary::loadFile(const std::filesystem::path& path, const toml::node& useNode,
                                           const std::string& keyPath) {
    // Files are cached under their lexically normal path, so two spellings of one path share a
    // single parse; each table is owned through a pointer in files_, so its address stays put as
    // more files are added.
    const std::string name = path.lexically_normal().string();
    auto found = files_.find(name);
    if (found != files_.end()) return found->second.get();
    // Limited as a song text is, before toml++ reads the whole file.
    constexpr uintmax_t kMaxPresetBytes = uintmax_t(64) << 20;
    std::error_code error;
    // A size that cannot be read does not count as too large; the parse below then reports the
    // problem.
    if (const uintmax_t size = std::filesystem::file_size(path, error); !error && size > kMaxPresetBytes) {
        failAt(useNode, keyPath, "preset file '" + name + "' is larger than 64 MiB");
    }
    try {
        // A toml::parse_error keeps its source position in the message; any other failure is
        // reported at the use node.
        auto table = std::make_unique<toml::table>(toml::parse_file(name));
        const toml::table* result = table.get();
        files_.emplace(name, std::move(table));
        return result;
    } catch (const toml::parse_error& e) {
        throw SongCompileError(sourceText(e.source()) + ": " + std::string(e.description()));
    } catch (const std::exception& e) {
        failAt(useNode, keyPath, "cannot read preset file '" + name + "': " + e.what());
    }
}

ResolvedTable PresetLibrary::lookup(Kind kind, const toml::node& useNode, const std::string& keyPath) {
    const std::string usePath = joinKey(keyPath, "use");
    const std::string name = readString(useNode, usePath);
    // An empty name is rejected before any search.
    if (name.empty()) failAt(useNode, usePath, "the preset name is empty");

    // Guard that pushes a preset id onto active_ while its expansion runs and pops it on scope
    // exit, exceptions included. Example: instrument a uses b and b uses a; the stack holds
    // instrument.a and instrument.b when a is met again, and that fails.
    struct Active {
        std::vector<std::string>& stack;
        Active(std::vector<std::string>& s, const std::string& id, const toml::node& node, const std::string& path)
            : stack(s) {
            if (std::find(stack.begin(), stack.end(), id) != stack.end()) {
                failAt(node, path, "the preset '" + id + "' uses itself");
            }
            stack.push_back(id);
        }
        ~Active() { stack.pop_back(); }
    };

    // The song's own definitions come first.
    const toml::table* definitions = kind == Kind::Channel ? songInstruments_ : songPatches_;
    const char* section = kind == Kind::Channel ? "instrument" : "patch";
    // A name that looks like a path bypasses the song's definitions and goes straight to files.
    if (definitions != nullptr && !looksLikePath(name)) {
        if (const toml::node* node = definitions->get(name)) {
            const std::string path = std::string(section) + "." + name;
            Active active(active_, path, useNode, usePath);
            return expand(readTable(*node, path), kind, path);
        }
    }

    std::vector<std::filesystem::path> candidates;
    if (looksLikePath(name)) {
        // An explicit path is tried as written, then with ".toml" added: "kits/drums" tries
        // "kits/drums" and then "kits/drums.toml".
        const std::filesystem::path written = pathBeside(useNode, name);
        candidates.push_back(written);
        if (written.extension() != ".toml") candidates.push_back(written.string() + ".toml");
    } else {
        std::vector<std::filesystem::path> dirs;
        // Bare names search the using file's folder, its presets subfolder, then searchDirs_, in
        // that order; normalised duplicates are dropped so each file is tried once.
        const std::filesystem::path here = pathBeside(useNode, ".").parent_path();
        dirs.push_back(here);
        dirs.push_back(here / "presets");
        dirs.insert(dirs.end(), searchDirs_.begin(), searchDirs_.end());
        for (const std::filesystem::path& dir : dirs) {
            const std::filesystem::path candidate = (dir / (name + ".toml")).lexically_normal();
            if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
                candidates.push_back(candidate);
            }
        }
    }
    // The first candidate that is a preset file. Songs are passed over: the song
    // itself, and any other song text (one named like a preset, or a MIDI file's
    // arrangement saved beside the MIDI file).
    const std::filesystem::path* file = nullptr;
    const toml::table* top = nullptr;
    std::vector<std::string> songs;
    for (const std::filesystem::path& candidate : candidates) {
        if (!isFile(candidate)) continue;
        // The song's own file is never parsed here; it is treated as a song and passed over.
        const toml::table* table = isSameFile(candidate, songPath_) ? nullptr : loadFile(candidate, useNode, usePath);
        if (table == nullptr || isSongText(*table)) {
            // Naming a song by path is an error; a song found under a bare name is noted and the
            // search goes on.
            if (looksLikePath(name)) {
                failAt(useNode, usePath,
                       "'" + candidate.lexically_normal().string() +
                           "' is a song, not a preset (a preset file holds a channel's or a patch's keys at its top, "
                           "without [song] or [channel.N] tables)");
            }
            songs.push_back(candidate.lexically_normal().string());
            continue;
        }
        file = &candidate;
        top = table;
        break;
    }
    if (file == nullptr) {
        // The error lists every place looked in, and feeds didYouMean with the song's definition
        // names and the other .toml stems in each searched folder; a folder that cannot be read
        // just ends its own listing.
        std::string looked =
            definitions != nullptr && !looksLikePath(name) ? std::string("[") + section + "." + name + "]" : "";
        // The names that would have been found: the song's own definitions and the
        // preset files in the folders searched.
        std::vector<std::string> known;
        if (definitions != nullptr) {
            for (auto&& [key, value] : *definitions) known.emplace_back(key.str());
        }
        for (const std::filesystem::path& candidate : candidates) {
            looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
            std::error_code error;
            for (std::filesystem::directory_iterator entry(candidate.parent_path(), error), end; !error && entry != end;
                 entry.increment(error)) {
                const std::filesystem::path& found = entry->path();
                if (found.extension() == ".toml" && found.stem() != name) known.push_back(found.stem().string());
            }
        }
        std::string passed;
        for (const std::string& song : songs) passed += (passed.empty() ? "; passed over the song " : ", ") + song;
        failAt(useNode, usePath,
               "no " + std::string(kind == Kind::Channel ? "instrument" : "patch") + " named '" + name + "'" +
                   didYouMean(name, known) + " (looked for " + looked + passed + ")");
    }
    // From here on a file's id is its normal path, so cycles through files are caught as well.
    const std::string id = file->lexically_normal().string();
    Active active(active_, id, useNode, usePath);
    // A top-level oscillators key marks a patch preset; anything else is taken as an instrument.
    const bool isPatch = top->contains("oscillators");
    if (kind == Kind::Channel && isPatch) {
        failAt(useNode, usePath,
               "'" + id + "' is a patch preset; a channel uses it through a patch: [channel.N.patches.0] use = \"" +
                   name + "\"");
    }
    if (kind == Kind::Patch && !isPatch) {
        // A patch that uses an instrument preset gets that instrument's resolved patches.0; if
        // there is none, the result is an empty table, not an error.
        ResolvedTable instrument = expand(*top, Kind::Channel, id);
        const ResolvedTable::Entry* patches = instrument.find("patches");
        if (patches == nullptr || !patches->table) return {};
        auto first = patches->table->entries.find("0");
        if (first == patches->table->entries.end() || !first->second.table) return {};
        return std::move(*first->second.table);
    }
    // The id doubles as the key path, so errors inside the preset name its file.
    return expand(*top, kind, id);
}

}  // namespace doziveda
