/*
 * Builds the fixed display texts the page shows for domain and store errors; a Domain store error
 * shows its domain error's text with no prefix of its own.
 */
#include "veltrim/media-domain/errors.hpp"

#include "veltrim/support/text.hpp"

namespace veltrim::media_domain {

std::string DomainError::display() const {
    switch (kind) {
        case Kind::NoAssets:
            return "内容必须至少包含一份素材";
        case Kind::DuplicateAsset:
            // The id is passed through support::echoed before it is placed in the message.
            return "素材 " + support::echoed(asset_id) + " 在内容中重复";
    }
    // Reached only for a kind value outside the enum; answers empty text.
    return {};
}

std::string StoreError::display() const {
    switch (kind) {
        case Kind::Database:
            return "媒体事实表读写失败：" + detail;
        case Kind::Domain:
            return domain.display();
        case Kind::NotFound:
            return "业务对象不存在：" + detail;
        case Kind::Invalid:
            return "业务输入不合法：" + detail;
    }
    return {};
}

}  // namespace veltrim::media_domain
