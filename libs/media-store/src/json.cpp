/*
 * Turns store records into JSON objects with fixed keys in a fixed order, and writes the workbench
 * snapshot as one compact text. Each record builder is a template over how it was given the
 * record: member_of copies members out of a record the caller keeps and moves them out of one
 * handed over, and Members appends each key directly into storage reserved up front.
 * serialize_workbench_snapshot renders each list to texts record by record, freeing every record
 * once written. It then splices those texts into one string reserved to its final size, freeing
 * each text as it is appended.
 */
#include "veltrim/media-store/json.hpp"

#include <type_traits>

#include "veltrim/support/json_writer.hpp"

namespace veltrim::media_store {

using nlohmann::ordered_json;

namespace {

// Hands a record's member on: moved out when the record itself was handed over
// (the snapshot gives its records up one by one), copied otherwise.
template <class Record, class Member>
decltype(auto) member_of(Member& member) {
    using Plain = std::remove_const_t<Member>;
    // Record is the builder's deduced R. An lvalue reference means the caller still owns the
    // record, so the member goes on as a const reference and the JSON copies it; otherwise it is
    // cast to an rvalue and the string is moved into the JSON.
    if constexpr (std::is_lvalue_reference_v<Record>) {
        return static_cast<const Plain&>(member);
    } else {
        return static_cast<Plain&&>(member);
    }
}

// An object built member by member, in order. The keys are fixed and distinct,
// so members are appended without the lookup an insertion makes, into storage
// sized once.
class Members {
  public:
    // An ordered_json object is stored as a vector of key/value pairs, so reserving count pairs
    // means the adds never reallocate. Each builder passes exactly its number of add calls, for
    // example 10 for an account and 14 for an execution.
    explicit Members(std::size_t count) : object_(ordered_json::object()) {
        members().reserve(count);
    }

    template <class Value>
    Members& add(const char* key, Value&& value) {
        // emplace_back skips the duplicate-key check that insertion or operator[] would make, so a
        // key added twice would appear twice in the output; callers keep their keys distinct.
        members().emplace_back(key, std::forward<Value>(value));
        return *this;
    }

    // The object is moved out, so a Members is used for one object and done is called once.
    ordered_json done() { return std::move(object_); }

  private:
    ordered_json::object_t& members() { return object_.get_ref<ordered_json::object_t&>(); }
    ordered_json object_;
};

// An absent value becomes JSON null, which keeps it apart from an empty string.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

template <class R>
ordered_json account_json(R&& a) {
    return Members(10)
        .add("id", member_of<R>(a.id))
        .add("platform", platform_name(a.platform))
        .add("name", member_of<R>(a.name))
        .add("note", member_of<R>(a.note))
        .add("profileRef", member_of<R>(a.profile_ref))
        .add("mode", member_of<R>(a.mode))
        .add("status", member_of<R>(a.status))
        .add("fans", member_of<R>(a.fans))
        .add("views", member_of<R>(a.views))
        .add("interactions", member_of<R>(a.interactions))
        .done();
}

template <class R>
ordered_json content_asset_json(R&& asset) {
    return Members(2)
        .add("id", member_of<R>(asset.id))
        .add("kind", member_of<R>(asset.kind))
        .done();
}

template <class R>
ordered_json content_json(R&& c) {
    ordered_json assets = ordered_json::array();
    // The array is filled through its underlying vector, reserved to the asset count, so pushing
    // never reallocates.
    auto& items = assets.get_ref<ordered_json::array_t&>();
    items.reserve(c.assets.size());
    // Each asset goes through member_of as well, so a handed-over content moves its assets' texts
    // instead of copying them.
    for (auto& asset : c.assets) items.push_back(content_asset_json(member_of<R>(asset)));
    return Members(9)
        .add("id", member_of<R>(c.id))
        .add("accountId", member_of<R>(c.account_id))
        .add("title", member_of<R>(c.title))
        .add("body", member_of<R>(c.body))
        .add("script", member_of<R>(c.script))
        .add("format", member_of<R>(c.format))
        .add("status", member_of<R>(c.status))
        .add("scheduledTime", member_of<R>(c.scheduled_time))
        .add("assets", std::move(assets))
        .done();
}

// R is given explicitly because List is always an lvalue member, so R alone decides whether items
// are copied or moved.
template <class R, class List>
ordered_json text_list_json(List& list) {
    ordered_json items = ordered_json::array();
    auto& array = items.get_ref<ordered_json::array_t&>();
    array.reserve(list.size());
    for (auto& item : list) array.emplace_back(member_of<R>(item));
    return items;
}

template <class R>
ordered_json plan_json(R&& p) {
    return Members(10)
        .add("id", member_of<R>(p.id))
        .add("accountId", member_of<R>(p.account_id))
        .add("frequency", member_of<R>(p.frequency))
        .add("executedCount", p.executed_count)
        .add("quantityLimit", p.quantity_limit)
        .add("contentScope", text_list_json<R>(p.content_scope))
        .add("scheduledAt", member_of<R>(p.scheduled_at))
        .add("status", member_of<R>(p.status))
        .add("createdAt", member_of<R>(p.created_at))
        .add("updatedAt", member_of<R>(p.updated_at))
        .done();
}

template <class R>
ordered_json task_json(R&& t) {
    return Members(6)
        .add("id", member_of<R>(t.id))
        .add("contentId", member_of<R>(t.content_id))
        .add("title", member_of<R>(t.title))
        .add("detail", member_of<R>(t.detail))
        .add("status", member_of<R>(t.status))
        .add("createdAt", member_of<R>(t.created_at))
        .done();
}

// The texts of a list's records, each record given up as soon as it is written,
// so the records and their texts are never both held in full. Each text is
// trimmed to its size: they all stay until the answer is put together.
template <class Record, class ToJson>
std::vector<std::string> texts_releasing(std::vector<Record>& records, ToJson to_json) {
    std::vector<std::string> texts;
    texts.reserve(records.size());
    for (Record& record : records) {
        texts.push_back(json_text(to_json(std::move(record))));
        texts.back().shrink_to_fit();
    }
    // Swapping with an empty vector releases the capacity, which clear would keep. The records are
    // only moved-from shells by this point.
    std::vector<Record>().swap(records);
    return texts;
}

std::size_t joined_size(const std::vector<std::string>& texts) {
    // Separators plus text lengths, without brackets. For the texts "a", "bc" and "d" this gives 2
    // commas plus 4 characters, that is 6, and an empty list gives 0.
    std::size_t size = texts.empty() ? 0 : texts.size() - 1;
    for (const std::string& text : texts) size += text.size();
    return size;
}

void append_array(std::string& out, std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += texts[i];
        // Each text's buffer is released as soon as it has been copied into out, so the answer and
        // the pieces already appended are never held twice.
        std::string().swap(texts[i]);
    }
    out.push_back(']');
}

}  // namespace

std::string json_text(const ordered_json& value) {
    return support::compact_json(value);
}

ordered_json serialize_account(const Account& account) {
    return account_json(account);
}

ordered_json serialize_content_asset(const ContentAsset& asset) {
    return content_asset_json(asset);
}

ordered_json serialize_content(const Content& content) {
    return content_json(content);
}

ordered_json serialize_content(Content&& content) {
    return content_json(std::move(content));
}

ordered_json serialize_task(const Task& task) {
    return task_json(task);
}

ordered_json serialize_plan(const Plan& plan) {
    return plan_json(plan);
}

ordered_json serialize_plan(Plan&& plan) {
    return plan_json(std::move(plan));
}

// Only a const overload exists, so the steps vector and every text are copied into the JSON.
ordered_json serialize_execution(const Execution& execution) {
    return Members(14)
        .add("id", execution.id)
        .add("contentId", execution.content_id)
        .add("accountId", execution.account_id)
        .add("action", execution.action)
        .add("versionDigest", execution.version_digest)
        .add("runId", optional_text(execution.run_id))
        .add("intentId", optional_text(execution.intent_id))
        .add("approvalId", optional_text(execution.approval_id))
        .add("status", execution.status)
        .add("steps", execution.steps)
        .add("error", optional_text(execution.error))
        .add("takeoverBy", optional_text(execution.takeover_by))
        .add("createdAt", execution.created_at)
        .add("updatedAt", execution.updated_at)
        .done();
}

ordered_json serialize_receipt(const Receipt& receipt) {
    return Members(7)
        .add("id", receipt.id)
        .add("executionId", receipt.execution_id)
        .add("workId", optional_text(receipt.work_id))
        .add("workUrl", receipt.work_url)
        .add("status", receipt.status)
        .add("evidence", receipt.evidence)
        .add("observedAt", receipt.observed_at)
        .done();
}

std::string execution_to_response(const Execution& execution) {
    return json_text(serialize_execution(execution));
}

std::string serialize_workbench_snapshot(WorkbenchSnapshot snapshot) {
    // The project name goes through JSON so that it comes out quoted and escaped, like every other
    // value.
    const std::string project = json_text(ordered_json(snapshot.project));
    const std::string persisted_state = json_text(snapshot.persisted_state);
    auto accounts =
        texts_releasing(snapshot.accounts, [](Account&& a) { return account_json(std::move(a)); });
    auto contents =
        texts_releasing(snapshot.contents, [](Content&& c) { return content_json(std::move(c)); });
    auto tasks = texts_releasing(snapshot.tasks, [](Task&& t) { return task_json(std::move(t)); });

    static constexpr std::string_view kProject = "{\"project\":";
    static constexpr std::string_view kAccounts = ",\"accounts\":";
    static constexpr std::string_view kContents = ",\"contents\":";
    static constexpr std::string_view kTasks = ",\"tasks\":";
    static constexpr std::string_view kPersistedState = ",\"persistedState\":";

    // Sized once, so the answer is never copied while it grows.
    std::string out;
    out.reserve(kProject.size() + project.size() + kAccounts.size() + joined_size(accounts) +
                kContents.size() + joined_size(contents) + kTasks.size() + joined_size(tasks) +
                kPersistedState.size() + persisted_state.size() + 3 * 2 + 1);
    out.append(kProject).append(project);
    out.append(kAccounts);
    append_array(out, accounts);
    out.append(kContents);
    append_array(out, contents);
    out.append(kTasks);
    append_array(out, tasks);
    // persisted_state is spliced in as already rendered text, so whatever object the snapshot held
    // is written as it stands.
    out.append(kPersistedState).append(persisted_state);
    out.push_back('}');
    return out;
}

}  // namespace veltrim::media_store
