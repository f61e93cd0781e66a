/*
 * Makes GoogleTest print store records when an assertion fails. Each PrintTo overload is found by
 * argument-dependent lookup, so it must sit in the namespace of the type it prints. Full records
 * are printed through their JSON serializer and json_text. The small query results are printed
 * field by field in braces, and the platform enum is printed by its name.
 */
#pragma once

// Failed comparisons of records print their JSON form instead of raw bytes.

#include <ostream>

#include "veltrim/media-store/json.hpp"

namespace veltrim::media_store {

inline void PrintTo(const Account& v, std::ostream* os) {
    *os << json_text(serialize_account(v));
}
inline void PrintTo(const Content& v, std::ostream* os) {
    *os << json_text(serialize_content(v));
}
inline void PrintTo(const Task& v, std::ostream* os) {
    *os << json_text(serialize_task(v));
}
inline void PrintTo(const Plan& v, std::ostream* os) {
    *os << json_text(serialize_plan(v));
}
inline void PrintTo(const Execution& v, std::ostream* os) {
    *os << json_text(serialize_execution(v));
}
inline void PrintTo(const Receipt& v, std::ostream* os) {
    *os << json_text(serialize_receipt(v));
}
inline void PrintTo(Platform v, std::ostream* os) {
    *os << platform_name(v);
}
// An absent submission time prints as NULL, so it can't be confused with an empty string.
inline void PrintTo(const AccountPublication& v, std::ostream* os) {
    *os << "{" << v.execution_id << ", " << v.title << ", " << v.submitted_at.value_or("NULL")
        << "}";
}
inline void PrintTo(const PublishedTitle& v, std::ostream* os) {
    *os << "{" << v.title << ", " << v.execution_id << "}";
}
inline void PrintTo(const UntitledExecution& v, std::ostream* os) {
    *os << "{" << v.execution_id << ", " << v.intent_id.value_or("NULL") << ", " << v.content_title
        << "}";
}
// When nobody holds the work, the empty optional prints as nobody.
inline void PrintTo(const OutcomeRecorded& v, std::ostream* os) {
    *os << "{updated " << v.execution_updated << ", receipt " << v.receipt_written << ", held by "
        << v.work_held_by.value_or("nobody") << "}";
}

}  // namespace veltrim::media_store

namespace veltrim::media_domain {

// ContentAsset belongs to media_domain, so its printer must be declared there to be found, even
// though it uses the store's serializer.
inline void PrintTo(const ContentAsset& v, std::ostream* os) {
    *os << media_store::json_text(media_store::serialize_content_asset(v));
}

}  // namespace veltrim::media_domain
