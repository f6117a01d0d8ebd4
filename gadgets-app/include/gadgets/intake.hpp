#pragma once
// The AI's reply as the person pastes it back: a greeting, explanations,
// code fences, sometimes several JSON attempts, the prompt itself or a reply
// that was cut off. find_answer picks the one JSON document that is the
// answer, or the one sentence that best says what went wrong.

#include <cstddef>
#include <string_view>
#include <utility>

#include <qf/common.hpp>

#include <gadgets/answer.hpp>
#include <gadgets/gadget.hpp>
#include <gadgets/store.hpp>

namespace gadgets {

inline constexpr std::size_t k_max_pasted_bytes = 1000000;

// The cleaned answer with at least one part, found last in the text; or the
// sentence for the person. Holds no lock and touches no file.
qf::Result<CleanedAnswer> find_answer(std::string_view pasted);

struct AnsweredGadget {
    Gadget gadget;      // saved, with its "cover" link
    std::size_t added;  // the answer's parts that were new to the gadget
};

// find_answer, then merges the answer into the stored gadget and saves it,
// holding the store lock only for the find, read, merge and save.
qf::Result<AnsweredGadget> answer_task(GadgetStore& store, std::string_view id, std::string_view pasted);

}  // namespace gadgets
