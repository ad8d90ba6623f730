#pragma once
// A storage engine file layer for tests that wraps the default one and, on
// demand, fails reads, writes, syncs or truncations (as a full or failing
// disk does) or garbles what reads return (as damaged sectors do). While a
// FaultVfs exists it is the process's default layer, so every database
// opened meanwhile goes through it; close those databases before it goes.
// Faults apply to files whose name ends with the given suffix ("DEST.DAT"
// is the database itself, "DEST.DAT-journal" its rollback journal, "" any
// file).
//
//   test_support::FaultVfs vfs;
//   file.open();
//   vfs.fail(FaultVfs::Op::kWrite, SQLITE_FULL);   // the disk is full
//   file.add();                                    // 91
//   vfs.heal();
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class FaultVfs {
 public:
  enum class Op { kRead, kWrite, kSync, kTruncate };

  FaultVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.pNext = nullptr;
    vfs_.zName = "kestrel-test-fault";
    vfs_.pAppData = this;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &FaultVfs::open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync_dir) {
      return self(v)->real_->xDelete(self(v)->real_, name, sync_dir);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return self(v)->real_->xAccess(self(v)->real_, name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return self(v)->real_->xFullPathname(self(v)->real_, name, n, out);
    };
    // The rest (randomness, sleep, time, libraries) are the real layer's own
    // functions, which never look at their sqlite3_vfs argument's data.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From the (after + 1)-th such operation on a matching file on, each one
  // fails with `rc` (SQLITE_FULL, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC,
  // ...) until heal(). One fault at a time: a new one replaces the last.
  void fail(Op op, int rc, std::string_view suffix = "", int after = 0) {
    fault_ = Fault{true, op, rc, std::string(suffix), after};
  }
  // Reads of matching files return their bytes from `offset` on with every
  // bit inverted, until heal().
  void garble_reads(std::string_view suffix, std::int64_t offset) {
    garble_ = Garble{true, std::string(suffix), offset};
  }
  // Matching files open for reading only, as the system opens a file the
  // process may not write (the engine then reports the database read-only).
  void refuse_writing(std::string_view suffix) { read_only_ = std::string(suffix); }
  void heal() {
    fault_ = Fault{};
    garble_ = Garble{};
    read_only_.reset();
  }
  int failed() const { return failed_; }  // operations failed so far

 private:
  struct Fault {
    bool on = false;
    Op op = Op::kRead;
    int rc = SQLITE_OK;
    std::string suffix;
    int after = 0;
  };
  struct Garble {
    bool on = false;
    std::string suffix;
    std::int64_t offset = 0;
  };
  // Our file, with the real layer's file right behind it.
  struct File {  // pointers only: the real file behind it is as aligned as it is
    sqlite3_file base;
    FaultVfs* vfs;
    std::string* name;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static_assert(sizeof(File) % alignof(void*) == 0);

  static FaultVfs* self(sqlite3_vfs* v) { return static_cast<FaultVfs*>(v->pAppData); }
  static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static bool ends_with(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  // The result a matching operation is to fail with, or SQLITE_OK.
  int fault_for(Op op, const std::string& name) {
    if (!fault_.on || fault_.op != op || !ends_with(name, fault_.suffix)) return SQLITE_OK;
    if (fault_.after > 0) {
      --fault_.after;
      return SQLITE_OK;
    }
    ++failed_;
    return fault_.rc;
  }

  static int open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    FaultVfs* vfs = self(v);
    File* f = of(file);
    f->base.pMethods = nullptr;
    if (vfs->read_only_ && name && ends_with(name, *vfs->read_only_) && (flags & SQLITE_OPEN_READWRITE)) {
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    const int rc = vfs->real_->xOpen(vfs->real_, name, f->real(), flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    f->vfs = vfs;
    f->name = new std::string(name ? name : "");
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
  }

  static const sqlite3_io_methods* real_methods(sqlite3_file* file) { return of(file)->real()->pMethods; }

  static int close(sqlite3_file* file) {
    File* f = of(file);
    const int rc = real_methods(file)->xClose(f->real());
    delete f->name;
    return rc;
  }
  static int read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    File* f = of(file);
    if (int rc = f->vfs->fault_for(Op::kRead, *f->name); rc != SQLITE_OK) return rc;
    const int rc = real_methods(file)->xRead(f->real(), into, amount, offset);
    const Garble& g = f->vfs->garble_;
    if (g.on && ends_with(*f->name, g.suffix)) {
      auto* bytes = static_cast<unsigned char*>(into);
      for (int i = 0; i < amount; ++i)
        if (offset + i >= g.offset) bytes[i] = static_cast<unsigned char>(~bytes[i]);
    }
    return rc;
  }
  static int write(sqlite3_file* file, const void* from, int amount, sqlite3_int64 offset) {
    File* f = of(file);
    if (int rc = f->vfs->fault_for(Op::kWrite, *f->name); rc != SQLITE_OK) return rc;
    return real_methods(file)->xWrite(f->real(), from, amount, offset);
  }
  static int truncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = of(file);
    if (int rc = f->vfs->fault_for(Op::kTruncate, *f->name); rc != SQLITE_OK) return rc;
    return real_methods(file)->xTruncate(f->real(), size);
  }
  static int sync(sqlite3_file* file, int flags) {
    File* f = of(file);
    if (int rc = f->vfs->fault_for(Op::kSync, *f->name); rc != SQLITE_OK) return rc;
    return real_methods(file)->xSync(f->real(), flags);
  }

  static constexpr sqlite3_io_methods kMethods = {
      3,
      &FaultVfs::close,
      &FaultVfs::read,
      &FaultVfs::write,
      &FaultVfs::truncate,
      &FaultVfs::sync,
      [](sqlite3_file* f, sqlite3_int64* size) { return real_methods(f)->xFileSize(of(f)->real(), size); },
      [](sqlite3_file* f, int lock) { return real_methods(f)->xLock(of(f)->real(), lock); },
      [](sqlite3_file* f, int lock) { return real_methods(f)->xUnlock(of(f)->real(), lock); },
      [](sqlite3_file* f, int* out) { return real_methods(f)->xCheckReservedLock(of(f)->real(), out); },
      [](sqlite3_file* f, int op, void* arg) { return real_methods(f)->xFileControl(of(f)->real(), op, arg); },
      [](sqlite3_file* f) { return real_methods(f)->xSectorSize(of(f)->real()); },
      [](sqlite3_file* f) { return real_methods(f)->xDeviceCharacteristics(of(f)->real()); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real_methods(f)->xShmMap(of(f)->real(), region, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return real_methods(f)->xShmLock(of(f)->real(), offset, n, flags);
      },
      [](sqlite3_file* f) { real_methods(f)->xShmBarrier(of(f)->real()); },
      [](sqlite3_file* f, int remove) { return real_methods(f)->xShmUnmap(of(f)->real(), remove); },
      // No memory-mapped reads: every read goes through read() above.
      [](sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        return SQLITE_OK;
      },
      [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  Fault fault_;
  Garble garble_;
  std::optional<std::string> read_only_;
  int failed_ = 0;
};

}  // namespace test_support
