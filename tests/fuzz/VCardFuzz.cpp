// Reads arbitrary bytes as a vCard file, as the address book does with every file of the chosen folder.
// Whatever the bytes, parsing must end, and every card it returns must be one the address book can use.

#include "ContactsKit/VCardParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "vCard: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const hv::VCardParseResult result = hv::parseVCards(input);
    if (result.badCards < 0)
        violated("a negative count of cards left out");
    // Each card needs its own BEGIN line, so there cannot be more cards than the input has bytes for one.
    if ((result.cards.size() + result.badCards) * qsizetype(sizeof("BEGIN:VCARD") - 1) > input.size())
        violated("more cards than BEGIN lines could fit in the input");
    for (const hv::VCard &card : result.cards) {
        for (const hv::VCardTelephone &telephone : card.telephones) {
            if (telephone.number.isEmpty())
                violated("a telephone without a number");
        }
    }
    return 0;
}
