#pragma once
// Storage that fails on purpose, for tests that run the tools in their own
// process: the syncs of files, mapped views and folders (File::Sync,
// MappedFile::Sync, SyncFolderOf) fail from a chosen one on, with EIO, as a
// write-back error of a disk makes them fail. Nothing fails until a test
// asks.

namespace platform {

// From the `call`-th sync after this one (1: the next), every sync fails;
// 0 makes them all succeed again. Counted across threads.
void FailSyncsFrom(int call);

// True when the sync about to be made is to fail (and counts it); the
// platform's sync calls ask it first.
bool SyncFailsNow();

}  // namespace platform
