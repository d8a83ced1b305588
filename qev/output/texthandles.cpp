// Text handles: ruxtxt, ruxtxts, ruxmsg and ruxmsgs.
#include "qev/output/texthandles.h"

#include <deque>
#include <unordered_map>

#include "qev/messages/messages.h"
#include "qev/output/output.h"

struct TextHandle {
    std::string text;
};

namespace qev {

namespace {

constexpr int kDefaultMessageSet = 372;

// A handle is never written once made, so equal texts share one handle: a run of many BY
// groups makes the same titles and labels over and over. A deque keeps every handle at its
// address.
std::deque<TextHandle> handles;
std::unordered_map<std::string, const TextHandle*> handleOfText;
int managerSet = kDefaultMessageSet;

std::string messageText(int32_t set, int32_t number, const HostArg* args, int32_t nargs) {
    if (set == 0) set = managerSet;
    const CatalogEntry* e = findMessage(set, number);
    if (!e)
        return "Message " + std::to_string(set) + "/" + std::to_string(number) +
               " is missing from the host's catalogues.";
    return formatMessage(*e, args, nargs < 0 ? 0 : nargs);
}

const TextHandle* hostRuxtxt(const char* text, int32_t length) {
    if (!text) return makeTextHandle("");
    if (length < 0) return makeTextHandle(text);
    return makeTextHandle(std::string(text, static_cast<size_t>(length)));
}

const TextHandle* hostRuxtxts(const char* format, int32_t length, const HostArg* args,
                              int32_t nargs) {
    return makeTextHandle(formatDirectives(format, length, args, nargs < 0 ? 0 : nargs));
}

const TextHandle* hostRuxmsg(int32_t set, int32_t number) {
    return makeTextHandle(messageText(set, number, nullptr, 0));
}

const TextHandle* hostRuxmsgs(int32_t set, int32_t number, const HostArg* args, int32_t nargs) {
    return makeTextHandle(messageText(set, number, args, nargs));
}

}  // namespace

const TextHandle* makeTextHandle(std::string text) {
    auto found = handleOfText.find(text);
    if (found != handleOfText.end()) return found->second;
    handles.push_back(TextHandle{text});
    handleOfText.emplace(std::move(text), &handles.back());
    return &handles.back();
}

std::string textOfHandle(const TextHandle* handle) { return handle ? handle->text : ""; }

void setManagerMessageSet(int set) { managerSet = set > 0 ? set : kDefaultMessageSet; }

void releaseTextHandles() {
    handles.clear();
    handleOfText.clear();
    managerSet = kDefaultMessageSet;
}

void fillTextHandles(HostVector& v) {
    v.ruxtxt = hostRuxtxt;
    v.ruxtxts = hostRuxtxts;
    v.ruxmsg = hostRuxmsg;
    v.ruxmsgs = hostRuxmsgs;
}

}  // namespace qev
