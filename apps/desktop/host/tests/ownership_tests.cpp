// Two of the owner's publications with one title on one account, through the whole
// pipeline: the real approval and resumption, the real Douyin and Xiaohongshu flows and
// read-back, on a stand-in creator site whose works page the test sets before each
// step. Whatever the order and whatever the other's card shows, no receipt names the
// other's work and no work is in two receipts.

#include <chrono>
#include <map>

#include "creator_sites_fixture.hpp"

namespace veltrim::host::testing {
namespace {

using namespace std::chrono;
using platform_runtime::RecordingPacer;

const std::string kTitle = "本周新品";

// Two contents of one title on one account.
class Shop : public SiteShop {
  public:
    explicit Shop(const std::string& account_id) : SiteShop(account_id, "host-ownership") {}

    // Requests a new content of the title for publication: its execution id.
    std::string requested() { return request(save(kTitle)); }
};

enum class Op { Approve, Resume };
enum class Card { Absent, Reviewing, Published };

// One step: an approval or a resumption of A (submitted first) or B, with the works
// page showing A's and B's cards as given.
struct Step {
    char who;
    Op op;
    Card a;
    Card b;
};

TEST(Ownership, TwoPublicationsOfOneTitleOnOneDouyinAccount) {
    const auto card = [](Card shown, std::string id,
                         std::string listed_at) -> std::optional<ListedWork> {
        if (shown == Card::Absent) return std::nullopt;
        return ListedWork{std::move(id), kTitle, std::move(listed_at),
                          shown == Card::Published ? "published" : "reviewing"};
    };
    // Each with the other's card under review or published, where the second step
    // reads the works page.
    const auto rows_for = [](Card other) {
        return std::vector<std::pair<std::string, std::vector<Step>>>{
            {"approval then approval",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, other, Card::Published}}},
            // B's own card still under review when B is approved: only A's can be seen.
            {"approval then resume",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, Card::Published, Card::Reviewing},
              {'A', Op::Resume, Card::Published, other}}},
            {"resume then resume",
             {{'A', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Approve, Card::Absent, Card::Absent},
              {'B', Op::Resume, other, Card::Published},
              {'A', Op::Resume, Card::Published, Card::Published}}},
        };
    };
    // What A and B end as: one minute apart each publication gets its own work where
    // it reads the page once its own card is published; in the same minute nothing
    // tells the two cards apart.
    const std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> expected = {
        {{"approval then approval", 1}, {"submitted_unverified NULL", "verified 7300002"}},
        {{"approval then approval", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
        {{"approval then resume", 1}, {"verified NULL 7300001", "submitted_unverified NULL"}},
        {{"approval then resume", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
        {{"resume then resume", 1}, {"verified NULL 7300001", "verified NULL 7300002"}},
        {{"resume then resume", 0}, {"submitted_unverified NULL", "submitted_unverified NULL"}},
    };
    for (const Card other : {Card::Reviewing, Card::Published}) {
        for (const int gap : {1, 0}) {
            for (const auto& [name, steps] : rows_for(other)) {
                SCOPED_TRACE(
                    name +
                    (other == Card::Published ? ", the other's card published" : ", under review") +
                    (gap == 1 ? ", one minute apart" : ", in the same minute"));
                Shop shop("dy-1");
                const std::string a = shop.requested();
                const std::string b = shop.requested();
                const auto now = system_clock::now();
                const std::string a_listed = listed_minute(now - minutes(gap));
                const std::string b_listed = listed_minute(now);
                for (const Step& step : steps) {
                    std::vector<ListedWork> shown;  // newest first
                    if (auto work = card(step.b, "7300002", b_listed)) shown.push_back(*work);
                    if (auto work = card(step.a, "7300001", a_listed)) shown.push_back(*work);
                    shop.sites.show(shown);
                    const std::string& id = step.who == 'A' ? a : b;
                    if (step.op == Op::Approve) {
                        shop.approve(id);
                    } else {
                        shop.resume(id);
                    }
                    // A was submitted first, by as much as its card is listed earlier.
                    if (step.who == 'A' && step.op == Op::Approve && gap == 1)
                        shop.submitted_at(a, now - seconds(60));
                }

                EXPECT_EQ(std::pair(shop.outcome(a), shop.outcome(b)), expected.at({name, gap}));
                EXPECT_EQ(shop.app("SELECT COUNT(*) FROM receipts WHERE execution_id = '" + a +
                                   "' AND work_id = '7300002'"),
                          Rows{"0"});
                EXPECT_EQ(shop.app("SELECT COUNT(*) FROM receipts WHERE execution_id = '" + b +
                                   "' AND work_id = '7300001'"),
                          Rows{"0"});
                EXPECT_EQ(
                    shop.app(
                        "SELECT work_id FROM receipts WHERE work_id IS NOT NULL GROUP BY work_id "
                        "HAVING COUNT(*) > 1"),
                    Rows{});
            }
        }
    }
}

// The same on Xiaohongshu, whose list shows every note with its id and no state: B is
// approved while A's note is listed, A's own read-back having found nothing.
TEST(Ownership, TwoPublicationsOfOneTitleOnOneXiaohongshuAccount) {
    const struct {
        std::string name;
        int gap;
        bool own_listed;  // B's note is listed when B reads the page
        std::string b_outcome;
    } cases[] = {
        {"only A's note listed", 1, false, "submitted_unverified NULL"},
        {"both, one minute apart", 1, true, "verified 64aa02"},
        {"both, in the same minute", 0, true, "submitted_unverified NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shop shop("xhs-main");
        const std::string a = shop.requested();
        const std::string b = shop.requested();
        const auto now = system_clock::now();
        shop.approve(a);
        shop.submitted_at(a, now - seconds(60 * c.gap));
        std::vector<ListedWork> shown;
        if (c.own_listed) shown.push_back({"64aa02", kTitle, listed_minute(now)});
        shown.push_back({"64aa01", kTitle, listed_minute(now - minutes(c.gap))});
        shop.sites.show(shown);
        shop.approve(b);

        EXPECT_EQ(shop.outcome(a), "submitted_unverified NULL");
        EXPECT_EQ(shop.outcome(b), c.b_outcome);
    }
}

}  // namespace
}  // namespace veltrim::host::testing
