/*
 * Implements the library error; its messages are string literals chosen by kind, so what()
 * allocates nothing and its pointer stays valid.
 */
#include "Photos/PhotoLibraryRecords.h"

namespace hv {

LibraryFetchError::LibraryFetchError(Kind kind)
    : m_kind(kind)
{ }

const char *LibraryFetchError::what() const noexcept
{
    switch (m_kind) {
    case Kind::EmptyLibrary:
        return "the photo library is empty";
    case Kind::Unreadable:
        return "the photo library item cannot be read";
    case Kind::TooLarge:
        return "the photo library item is too large";
    }
    return "photo library error";
}

} // namespace hv
