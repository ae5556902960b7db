// parse_table.hpp: one struct array with a column per attribute of a parsed
// cell and of its GTIN; the GTIN's columns are null where there is none.
//
// The table is written row by row into plain arrays. Every truth value of a
// row (the boolean columns and the facts that decide which cells are null)
// is one bit of a word per row; a block of rows' words is turned into the
// columns' bitmaps sixty-four bits at a time, and the validity bitmaps are
// copies of those bits, so no column keeps counters or bitmaps of its own.

#ifndef TEVORA_ARROW_PARSE_TABLE_HPP_
#define TEVORA_ARROW_PARSE_TABLE_HPP_

#include "tevora-columns/arrow/builders.hpp"
#include "tevora-columns/arrow/cells.hpp"
#include "tevora-columns/arrow/rows.hpp"
#include "tevora/member_organisation.hpp"

namespace tevora_arrow {

// The texts behind the enumerated columns, shared by every result.
struct Dictionaries {
  NodePtr reason, message, encoding, indicator, allocation, allocation_description,
      member_organisation;
};
const Dictionaries& dictionaries();

// The text columns of a table: `Raw` offsets for the cells' own texts,
// `Form` for the store forms, `Key` for the GTINs' texts.
template <typename Raw, typename Form, typename Key>
struct TextColumns {
  TextColumns(std::int64_t n, std::size_t bytes)
      : raw(n, bytes),
        store_form(n, bytes_for(n, tevora::Gtin14::kSize, bytes)),
        gtin(n, bytes_for(n, tevora::Gtin14::kSize)),
        shortest(n, bytes_for(n, tevora::Gtin14::kSize)) {}

  TextColumn<Raw, false> raw;
  TextColumn<Form, false> store_form;
  TextColumn<Key> gtin, shortest;
};

// The columns in their order, from the texts and the rows.
NodePtr assemble(std::int64_t n, NodePtr raw, NodePtr gtin, NodePtr store_form, NodePtr shortest,
                 Rows& rows, NodePtr member_organisation);

// The GS1 Member Organisation of a GTIN as an index into its dictionary
// (Dictionaries::member_organisation), null where there is none.
inline void append_member_organisation(IntColumn<std::int16_t>& column,
                                       const tevora::Gtin14& gtin) {
  const std::size_t code = tevora::member_organisation_code(gtin);
  if (code == 0) {
    column.append_null();
  } else {
    column.append(static_cast<std::int16_t>(code - 1));
  }
}

template <typename Raw, typename Form, typename Key>
Status parse_table(const Cells& cells, NodePtr& out) {
  const std::int64_t n = cells.size();
  TextColumns<Raw, Form, Key> texts(n, cells.text_bytes());
  Rows rows(n, sizeof(Raw) == sizeof(std::int64_t));
  IntColumn<std::int16_t> organisation(n);
  std::int64_t i = 0;
  Status status = cells.for_each([&texts, &rows, &organisation, &i](std::string_view text) {
    const tevora::Parsed parsed = tevora::parse(text);
    texts.raw.append(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      const tevora::Gtin14& gtin = accepted->gtin;
      texts.store_form.append_digits(gtin, tevora::Gtin14::kSize);
      texts.gtin.append_digits(gtin, tevora::Gtin14::kSize);
      texts.shortest.append_digits(gtin, gtin.shortest().size());
      append_member_organisation(organisation, gtin);
      rows.accepted(i++, *accepted);
    } else {
      texts.store_form.append(text);
      texts.gtin.append_null();
      texts.shortest.append_null();
      organisation.append_null();
      rows.refused(i++, parsed.refused()->reason);
    }
  });
  if (!status) return status;
  rows.finish();
  out =
      assemble(n, texts.raw.finish("raw"), texts.gtin.finish("gtin"),
               texts.store_form.finish("store_form"), texts.shortest.finish("shortest"), rows,
               organisation.finish("member_organisation", "s", dictionaries().member_organisation));
  return Status::ok();
}

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_PARSE_TABLE_HPP_
