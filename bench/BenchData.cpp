/*
 * Builds made-up kill mails as text and fills a history folder with them. A mail is put together
 * front to back, and its length so far decides when the repeated parties and items stop. The
 * history writer takes each record's date from the finished mail, so the two files of an entry
 * agree. Nothing is random: the same arguments give the same bytes.
 */
#include "BenchData.h"

#include "support/TempFolder.h"

namespace vrk::bench {
namespace {

std::string Party(int n, bool npc) {
    if (npc)
        return "Name: Guristas Despoiler " + std::to_string(n) +
               " / Guristas\r\nDamage Done: " + std::to_string(100 + n) + "\r\n\r\n";
    return "Name: Attacker " + std::to_string(n) +
           "\r\nSecurity: -2.3\r\nCorp: Crimson Scrapyard\r\nAlliance: Red Shale "
           "Federation\r\nFaction: NONE\r\nShip: Hurricane\r\nWeapon: 220mm Vulcan AutoCannon "
           "II\r\nDamage Done: " +
           std::to_string(100 + n) + "\r\n\r\n";
}

} // namespace

std::string MakeKillMail(int number, TMailKind kind, std::size_t minBytes) {
    const bool loss = kind != TMailKind::Kill;
    // The day stays within 1 to 28 and the minute within 0 to 59, so a number from 0 up gives a
    // valid date: 61 becomes 2007.06.06 21:01.
    const int day = 1 + number % 28;
    const int minute = number % 60;
    std::string mail = "2007.06." + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                       " 21:" + (minute < 10 ? "0" : "") + std::to_string(minute) + "\r\n\r\n";
    mail += "Victim: Pilot " + std::to_string(number) + "\r\n";
    mail += std::string("Corp: ") + (loss ? kOwnCorporation : "Dust Road Haulage") + "\r\n";
    mail += "Alliance: NONE\r\nFaction: NONE\r\nDestroyed: Iteron Mark V\r\nSystem: "
            "Amamake\r\nSecurity: 0.4\r\nDamage Taken: 4213\r\n\r\nInvolved parties:\r\n\r\n";
    // Attackers and items split what is left of the size between them.
    const std::size_t partiesEnd = minBytes > 0 ? minBytes / 2 : 0;
    int n = 1;
    do
        mail += Party(n++, kind == TMailKind::NpcLoss);
    while (mail.size() < partiesEnd);
    mail += "Destroyed items:\r\n\r\n";
    n = 1;
    // The closing block below is 46 bytes long, so stopping within 40 bytes of the target still
    // ends at or above minBytes. One item is written even when minBytes is 0.
    do
        mail += "Expanded Cargohold II, Qty: " + std::to_string(n++) + "\r\n";
    while (mail.size() + 40 < minBytes);
    mail += "\r\nDropped items:\r\n\r\nMedium Shield Extender I\r\n";
    return mail;
}

std::vector<std::string> BoardTitles(int count) {
    std::vector<std::string> titles;
    for (int i = 1; i <= count; ++i)
        titles.push_back("Board " + std::to_string(i));
    return titles;
}

void WriteHistory(const test::TempFolder& programFolder, int count,
                  const std::vector<std::string>& titles) {
    for (int i = 1; i <= count; ++i) {
        const bool loss = i % 3 == 0;
        const std::string mail = MakeKillMail(i, loss ? TMailKind::PlayerLoss : TMailKind::Kill);
        std::string dat = "2\r\n";
        dat += "pilot " + std::to_string(i) + " (" + mail.substr(0, mail.find('\r')) + ")\r\n";
        dat += loss ? "loose\r\n" : "kill\r\n";
        // With 50 titles, entry 50 lists them all and entry 51 none. Without titles the divisor is
        // 1 and the list stays empty.
        const size_t listed = static_cast<size_t>(i) % (titles.size() + 1);
        for (size_t t = 0; t < listed; ++t)
            dat += titles[t] + "\r\n";
        dat += "\r\n";
        const std::string base = "PostData/" + std::to_string(i);
        programFolder.Write(base + ".mail", mail);
        programFolder.Write(base + ".dat", dat);
    }
}

} // namespace vrk::bench
