/*
 * Table tests for the asset rules, worked values of the version digest and the display texts of
 * store errors, all compared exactly.
 */
#include <gtest/gtest.h>

#include "veltrim/media-domain/content_rules.hpp"

using namespace veltrim::media_domain;

namespace {

// Every asset gets the same kind, image unless one is given, so only the ids vary.
std::vector<ContentAsset> assets_of(std::initializer_list<const char*> ids,
                                    const char* kind = "image") {
    std::vector<ContentAsset> out;
    for (const char* id : ids) out.push_back({id, kind});
    return out;
}

}  // namespace

TEST(ContentRules, ValidateAssetsTable) {
    struct Case {
        std::vector<ContentAsset> assets;
        std::string expected;  // empty = passes
    };
    // The earliest repeating position is named: in a b c b c, b is named because its second copy
    // comes before c's. Ids differing only by case or a trailing space are distinct, and an empty
    // id counts as an ordinary id.
    const std::vector<Case> cases = {
        {{}, "内容必须至少包含一份素材"},
        {assets_of({"a"}), ""},
        {assets_of({"x", "y", "x"}), "素材 x 在内容中重复"},
        {assets_of({"a", "b", "c", "b", "c"}), "素材 b 在内容中重复"},
        {assets_of({"a", "b", "c", "d", "b"}), "素材 b 在内容中重复"},
        {assets_of({"a", "A", "a "}), ""},
        {{{"a", "image"}, {"a", "video"}}, "素材 a 在内容中重复"},
        {assets_of({"", "z"}), ""},
    };
    for (const Case& c : cases) {
        auto result = validate_content_assets(c.assets);
        if (c.expected.empty()) {
            EXPECT_TRUE(result) << result.error().display();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), c.expected);
        }
    }
}

TEST(ContentRules, VersionDigestWorkedExamples) {
    const std::vector<std::string> xy = {"x", "y"};
    const std::vector<std::string> yx = {"y", "x"};
    EXPECT_EQ(content_version_digest("a", "b", "c", xy), "fb987bcfdd2ecd7d");
    // With no asset ids the text ends at the body's 0x1F, giving a different digest from the xy
    // case.
    EXPECT_EQ(content_version_digest("a", "b", "c", {}), "0d169e543dad0cdc");
    // Swapping the asset order changes the digest, since ids are hashed in position order.
    EXPECT_NE(content_version_digest("a", "b", "c", yx), "fb987bcfdd2ecd7d");
    // The separators keep fields apart: moving a byte across a boundary changes the digest.
    EXPECT_NE(content_version_digest("ab", "", "c", xy), content_version_digest("a", "b", "c", xy));
}

TEST(StoreErrors, DisplayTexts) {
    EXPECT_EQ(StoreError::database("error returned from database: (code: 1) x").display(),
              "媒体事实表读写失败：error returned from database: (code: 1) x");
    EXPECT_EQ(StoreError::from_domain(DomainError::no_assets()).display(),
              "内容必须至少包含一份素材");
    EXPECT_EQ(StoreError::from_domain(DomainError::duplicate_asset("p")).display(),
              "素材 p 在内容中重复");
    // An empty not-found detail leaves only the prefix.
    EXPECT_EQ(StoreError::not_found("").display(), "业务对象不存在：");
    EXPECT_EQ(StoreError::not_found("task-1").display(), "业务对象不存在：task-1");
    EXPECT_EQ(StoreError::invalid("x").display(), "业务输入不合法：x");
}
