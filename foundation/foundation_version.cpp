// Keeps the library non-empty while it grows.
namespace qk::foundation {
int LibraryRevision() { return 1; }
}
