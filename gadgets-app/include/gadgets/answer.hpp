#pragma once
// The AI answer the person pastes back, cleaned by the record's own rules,
// and its merge into a gadget the person may already have worked on.
//
// A CleanedAnswer is a JSON object with the keys, in this order: "name",
// "about", "time", "battery", "look", "parts", "case", "wires", "steps",
// "facts", "worth". Nothing of the app's own bookkeeping is taken from the
// AI: every part has a new id, the default state and "mine" false, and no
// step is done. One read by load_ready_made has "video" and "want" after
// these.

#include <cstddef>
#include <string_view>

#include <qf/common.hpp>

namespace gadgets {

using CleanedAnswer = qf::Json;

// Never fails; a value that is not an object reads as if every key were
// missing.
CleanedAnswer clean_answer(const qf::Json& answer);

// Reads the JSON text of a ready-made build. Fails only when the text is not
// JSON: "That ready-made build is damaged. {}" with the reader's message.
qf::Result<CleanedAnswer> load_ready_made(std::string_view text);

// The two tests by which an answer part is matched to a stored part, tried
// in this order: the same name and model ignoring letter case; the same
// non-empty shop link, byte for byte.
bool same_name_and_model(const qf::Json& stored_part, const qf::Json& answer_part);
bool same_url(const qf::Json& stored_part, const qf::Json& answer_part);

// Brings the answer into the stored record in place. The answer's lists
// replace the stored ones, but what the person has done survives: a matched
// part keeps its "id", "state" and "mine"; an unmatched stored part stays
// when it is ordered, at hand or the person's own; a step keeps its done mark
// when its text is unchanged; a name the person chose stays. "about", "time",
// "battery", "look", "case" and "worth" are replaced only by a value that is
// neither null nor "". The record is not cleaned again here; the save does.
// Answers how many of the answer's parts matched no stored part.
std::size_t merge_answer(qf::Json& stored, CleanedAnswer answer);

}  // namespace gadgets
