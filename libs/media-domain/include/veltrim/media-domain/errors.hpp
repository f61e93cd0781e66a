#pragma once

#include <string>
#include <variant>

namespace veltrim::media_domain {

// A broken business rule.
struct DomainError {
    enum class Kind { NoAssets, DuplicateAsset };
    Kind kind;
    std::string asset_id;  // the repeated id, for DuplicateAsset

    static DomainError no_assets() { return {Kind::NoAssets, {}}; }
    static DomainError duplicate_asset(std::string id) {
        return {Kind::DuplicateAsset, std::move(id)};
    }

    std::string display() const;
    bool operator==(const DomainError&) const = default;
};

// Every failure of a business store operation. The display text is what the page
// receives when a workbench command fails.
struct StoreError {
    enum class Kind { Database, Domain, NotFound, Invalid };
    Kind kind;
    std::string detail;    // the SQL layer's description, or the not-found / invalid text
    DomainError domain{};  // for Kind::Domain

    static StoreError database(std::string sql_layer_text) {
        return {Kind::Database, std::move(sql_layer_text)};
    }
    static StoreError from_domain(DomainError error) {
        return {Kind::Domain, {}, std::move(error)};
    }
    static StoreError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
    static StoreError invalid(std::string what) { return {Kind::Invalid, std::move(what)}; }

    std::string display() const;
};

}  // namespace veltrim::media_domain
