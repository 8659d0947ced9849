// library.mjs: song texts kept in the browser's storage (localStorage) by name, so
// that a reload or a closed tab loses nothing. Each song is one entry holding its
// text, a revision counted up by every save and the time of the save. A page saves
// only over the revision it last read or wrote: when another tab has saved the same
// song since, the save is refused and the page is told, so neither tab overwrites
// the other's work. The 'storage' event tells a page at once of another tab's save.

const kPrefix = 'doziveda.song.';
const kLastKey = 'doziveda.last';  // the name of the song last edited

export class Library {
  constructor(storage = window.localStorage) {
    this.storage = storage;
  }

  names() {
    const names = [];
    for (let k = 0; k < this.storage.length; ++k) {
      const key = this.storage.key(k);
      if (key.startsWith(kPrefix)) names.push(key.slice(kPrefix.length));
    }
    return names.sort((a, b) => a.localeCompare(b));
  }

  // { text, revision, savedAt } or null.
  read(name) {
    try {
      const record = JSON.parse(this.storage.getItem(kPrefix + name));
      return record && typeof record.text === 'string' ? record : null;
    } catch {
      return null;
    }
  }

  // Saves text under name over revision (0: a new song). Resolves to
  // { revision } or { conflict: record } when another tab saved since (nothing is
  // written then), or { error } when the storage is full or refused.
  save(name, text, revision) {
    const stored = this.read(name);
    if ((stored ? stored.revision : 0) !== revision) return { conflict: stored };
    const record = { text, revision: revision + 1, savedAt: Date.now() };
    try {
      this.storage.setItem(kPrefix + name, JSON.stringify(record));
      this.storage.setItem(kLastKey, name);
    } catch (e) {
      return { error: `the browser's storage refused the song (${e.name || e})` };
    }
    return { revision: record.revision };
  }

  remove(name) { this.storage.removeItem(kPrefix + name); }

  lastName() { return this.storage.getItem(kLastKey); }

  // listener(name, record or null) for every save or removal made in another tab.
  watch(listener) {
    window.addEventListener('storage', (event) => {
      if (event.storageArea !== this.storage || !event.key || !event.key.startsWith(kPrefix)) return;
      listener(event.key.slice(kPrefix.length), this.read(event.key.slice(kPrefix.length)));
    });
  }
}
