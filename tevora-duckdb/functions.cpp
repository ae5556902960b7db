// The six functions: a chunk loop per function, over a cell reader chosen
// once per chunk by the overload's argument type.

#include "tevora-duckdb/functions.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tevora-duckdb/cells.hpp"
#include "tevora-duckdb/output.hpp"
#include "tevora-duckdb/plain_digits.hpp"
#include "tevora/member_organisation.hpp"
#include "tevora/tevora.hpp"

namespace tevora_duckdb {

namespace {

static_assert(sizeof(duckdb_string_t) == kStringCellSize);
static_assert(sizeof(duckdb_hugeint) == sizeof(Int128Cell));

// What an overload reads: its argument's DuckDB type. Kept for the life of
// the process: DuckDB holds a pointer to it as the overload's extra info.
struct Argument {
  duckdb_type type;
};

// ---- The functions, one cell at a time -----------------------------------

// StoreForm and Key decide the commonest cell, plain digits, inline in the
// chunk loop and send every other to the parser out of line, so that the
// loop keeps its registers for the common rows.
struct StoreForm {
  static constexpr const char* kName = "gtin_store_form";
  Output out;
  StoreForm(duckdb_vector vector, std::size_t rows) : out(vector, true, rows) {}
  [[gnu::always_inline]] void operator()(std::size_t row, std::string_view text) {
    DigitWords words;
    if (plain_digits(text, words)) {
      out.digits14(row, words);
    } else {
      parsed(row, text);
    }
  }
  [[gnu::noinline]] void parsed(std::size_t row, std::string_view text) {
    // tevora::store_form, with the digits taken as the parser's words: a
    // copy of its result would read them back across its two stores.
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      out.digits14(row, tevora::internal::Gtin14Access::to_words(accepted->gtin));
    } else {
      out.text(row, text);
    }
  }
};

struct Key {
  static constexpr const char* kName = "gtin_key";
  Output out;
  Key(duckdb_vector vector, std::size_t rows) : out(vector, true, rows) {}
  [[gnu::always_inline]] void operator()(std::size_t row, std::string_view text) {
    DigitWords words;
    if (plain_digits(text, words)) {
      out.digits14(row, key_words(words));
    } else {
      parsed(row, text);
    }
  }
  [[gnu::noinline]] void parsed(std::size_t row, std::string_view text) {
    // tevora::key, with the digits taken as words (see StoreForm).
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      out.digits14(row, tevora::internal::GtinKeyAccess::to_words(tevora::key(accepted->gtin)));
    } else {
      out.null(row);
    }
  }
};

// The reason's name or message; null for a GTIN.
template <bool kMessage>
struct ReasonText {
  static constexpr const char* kName = kMessage ? "gtin_message" : "gtin_reason";
  Output out;
  ReasonText(duckdb_vector vector, std::size_t rows) : out(vector, true, rows) {}
  void operator()(std::size_t row, std::string_view text) {
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Refused* refused = parsed.refused()) {
      out.text(row, kMessage ? refused->reason.message() : refused->reason.name());
    } else {
      out.null(row);
    }
  }
};

struct IsValid {
  static constexpr const char* kName = "gtin_is_valid";
  Output out;
  IsValid(duckdb_vector vector, std::size_t rows) : out(vector, false, rows) {}
  void operator()(std::size_t row, std::string_view text) {
    const tevora::Parsed parsed = tevora::parse(text);
    if (const tevora::Parsed::Accepted* accepted = parsed.accepted()) {
      out.value(row, accepted->gtin.check_digit_is_valid());
    } else {
      out.null(row);
    }
  }
};

// The fields of gtin_parse's STRUCT, in the order of tevora.arrow.parse's
// table, with their DuckDB types.
enum Field : unsigned {
  Raw,
  IsGtin,
  Gtin,
  ReasonField,
  Message,
  Digits,
  StoreFormField,
  WasCleaned,
  RemovedWhitespace,
  RemovedSeparators,
  DroppedFraction,
  Shortest,
  EncodingField,
  SignificantDigits,
  CheckDigit,
  ExpectedCheckDigit,
  CheckDigitIsValid,
  IndicatorField,
  IndicatorDigit,
  AllocationField,
  AllocationDescription,
  IsRestrictedCirculation,
  IsPublicationOrCoupon,
  LooksLikeInternalCode,
  MeasureFieldLooksZeroed,
  MemberOrganisation,
  kFields,
};

struct FieldType {
  const char* name;
  duckdb_type type;
};
constexpr std::array<FieldType, kFields> kFieldTypes{{
    {"raw", DUCKDB_TYPE_VARCHAR},
    {"is_gtin", DUCKDB_TYPE_BOOLEAN},
    {"gtin", DUCKDB_TYPE_VARCHAR},
    {"reason", DUCKDB_TYPE_VARCHAR},
    {"message", DUCKDB_TYPE_VARCHAR},
    {"digits", DUCKDB_TYPE_INTEGER},
    {"store_form", DUCKDB_TYPE_VARCHAR},
    {"was_cleaned", DUCKDB_TYPE_BOOLEAN},
    {"removed_whitespace", DUCKDB_TYPE_BOOLEAN},
    {"removed_separators", DUCKDB_TYPE_BOOLEAN},
    {"dropped_fraction", DUCKDB_TYPE_BOOLEAN},
    {"shortest", DUCKDB_TYPE_VARCHAR},
    {"encoding", DUCKDB_TYPE_VARCHAR},
    {"significant_digits", DUCKDB_TYPE_TINYINT},
    {"check_digit", DUCKDB_TYPE_TINYINT},
    {"expected_check_digit", DUCKDB_TYPE_TINYINT},
    {"check_digit_is_valid", DUCKDB_TYPE_BOOLEAN},
    {"indicator", DUCKDB_TYPE_VARCHAR},
    {"indicator_digit", DUCKDB_TYPE_TINYINT},
    {"allocation", DUCKDB_TYPE_VARCHAR},
    {"allocation_description", DUCKDB_TYPE_VARCHAR},
    {"is_restricted_circulation", DUCKDB_TYPE_BOOLEAN},
    {"is_publication_or_coupon", DUCKDB_TYPE_BOOLEAN},
    {"looks_like_internal_code", DUCKDB_TYPE_BOOLEAN},
    {"measure_field_looks_zeroed", DUCKDB_TYPE_BOOLEAN},
    {"member_organisation", DUCKDB_TYPE_VARCHAR},
}};

struct Parse {
  static constexpr const char* kName = "gtin_parse";
  std::array<Output, kFields> out;
  Parse(duckdb_vector vector, std::size_t rows) : out(children(vector, rows)) {}

  static std::array<Output, kFields> children(duckdb_vector vector, std::size_t rows) {
    return [ vector, rows ]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Output, kFields>{Output(duckdb_struct_vector_get_child(vector, I),
                                                kFieldTypes[I].type == DUCKDB_TYPE_VARCHAR,
                                                rows)...};
    }
    (std::make_index_sequence<kFields>());
  }

  void operator()(std::size_t row, std::string_view text) {
    const tevora::Parsed parsed = tevora::parse(text);
    out[Raw].text(row, text);
    if (const tevora::Parsed::Refused* refused = parsed.refused()) {
      refused_row(row, text, refused->reason);
      return;
    }
    const tevora::Parsed::Accepted& accepted = *parsed.accepted();
    const tevora::Gtin14& gtin = accepted.gtin;
    const auto small = [](unsigned v) { return static_cast<std::int8_t>(v); };
    out[IsGtin].value(row, true);
    out[Gtin].text(row, gtin.as_str());
    out[ReasonField].null(row);
    out[Message].null(row);
    out[Digits].null(row);
    out[StoreFormField].text(row, gtin.as_str());
    out[WasCleaned].value(row, accepted.was_cleaned());
    out[RemovedWhitespace].value(row, accepted.removed_whitespace);
    out[RemovedSeparators].value(row, accepted.removed_separators);
    out[DroppedFraction].value(row, accepted.dropped_fraction);
    out[Shortest].text(row, gtin.shortest());
    out[EncodingField].text(row, tevora::encoding_name(gtin.encoding()));
    out[SignificantDigits].value(row, small(static_cast<unsigned>(gtin.significant_digits())));
    // The carried digit, read as it is, never recomputed.
    out[CheckDigit].value(row, small(static_cast<unsigned>(gtin[tevora::Gtin14::kSize - 1] - '0')));
    out[ExpectedCheckDigit].value(row, small(gtin.expected_check_digit()));
    out[CheckDigitIsValid].value(row, gtin.check_digit_is_valid());
    if (const std::optional<tevora::Indicator> indicator = gtin.indicator()) {
      out[IndicatorField].text(row, indicator->name());
      out[IndicatorDigit].value(row, small(indicator->digit()));
    } else {
      out[IndicatorField].null(row);
      out[IndicatorDigit].null(row);
    }
    const tevora::Allocation range = gtin.allocation();
    out[AllocationField].text(row, range.name());
    out[AllocationDescription].text(row, range.description());
    out[IsRestrictedCirculation].value(row, range.is_restricted_circulation());
    out[IsPublicationOrCoupon].value(row, range.is_publication_or_coupon());
    out[LooksLikeInternalCode].value(row, tevora::looks_like_internal_code(gtin));
    // A fact of restricted ranges only, as the Arrow table has it.
    out[MeasureFieldLooksZeroed].value(
        row, range.is_restricted_circulation() && tevora::measure_field_looks_zeroed(gtin));
    if (const std::string_view issuer = tevora::member_organisation(gtin); !issuer.empty()) {
      out[MemberOrganisation].text(row, issuer);
    } else {
      out[MemberOrganisation].null(row);
    }
  }

  void refused_row(std::size_t row, std::string_view text, tevora::Reason reason) {
    out[IsGtin].value(row, false);
    out[Gtin].null(row);
    out[ReasonField].text(row, reason.name());
    out[Message].text(row, reason.message());
    if (const std::optional<std::size_t> digits = reason.digits()) {
      // A DuckDB string is shorter than 2^32 bytes; a count past INT32_MAX saturates.
      out[Digits].value(row, static_cast<std::int32_t>(std::min<std::size_t>(*digits, INT32_MAX)));
    } else {
      out[Digits].null(row);
    }
    out[StoreFormField].text(row, text);
    for (const Field flag : {WasCleaned, RemovedWhitespace, RemovedSeparators, DroppedFraction}) {
      out[flag].value(row, false);
    }
    for (const Field gtin_only :
         {Shortest, EncodingField, SignificantDigits, CheckDigit, ExpectedCheckDigit,
          CheckDigitIsValid, IndicatorField, IndicatorDigit, AllocationField, AllocationDescription,
          IsRestrictedCirculation, IsPublicationOrCoupon, LooksLikeInternalCode,
          MeasureFieldLooksZeroed, MemberOrganisation}) {
      out[gtin_only].null(row);
    }
  }
};

// A logical type, destroyed with its owner.
class LogicalType {
 public:
  explicit LogicalType(duckdb_logical_type type) : type_(type) {}
  LogicalType(const LogicalType&) = delete;
  LogicalType& operator=(const LogicalType&) = delete;
  ~LogicalType() { duckdb_destroy_logical_type(&type_); }
  duckdb_logical_type get() const { return type_; }

 private:
  duckdb_logical_type type_;
};

// The names of the types a cell cannot be, for the error.
const char* type_name(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_S:
    case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return "TIMESTAMP";
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return "TIMESTAMP WITH TIME ZONE";
    case DUCKDB_TYPE_DATE:
      return "DATE";
    case DUCKDB_TYPE_TIME:
    case DUCKDB_TYPE_TIME_TZ:
      return "TIME";
    case DUCKDB_TYPE_INTERVAL:
      return "INTERVAL";
    case DUCKDB_TYPE_BLOB:
      return "BLOB";
    case DUCKDB_TYPE_ENUM:
      return "ENUM";
    case DUCKDB_TYPE_LIST:
      return "LIST";
    case DUCKDB_TYPE_STRUCT:
      return "STRUCT";
    case DUCKDB_TYPE_MAP:
      return "MAP";
    case DUCKDB_TYPE_ARRAY:
      return "ARRAY";
    case DUCKDB_TYPE_UUID:
      return "UUID";
    case DUCKDB_TYPE_UNION:
      return "UNION";
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_BIGNUM:
      return "BIGNUM";
    case DUCKDB_TYPE_TIME_NS:
      return "TIME_NS";
    case DUCKDB_TYPE_GEOMETRY:
      return "GEOMETRY";
    default:
      return nullptr;
  }
}

// A column of a type that holds no GTIN fails the query, naming the type.
void refuse(duckdb_function_info info, const char* function, duckdb_logical_type type) {
  const duckdb_type id = duckdb_get_type_id(type);
  char name[32];
  if (const char* known = type_name(id)) {
    std::snprintf(name, sizeof name, "%s", known);
  } else {  // a type newer than this list: DuckDB's number for it
    std::snprintf(name, sizeof name, "type %d", static_cast<int>(id));
  }
  char message[256];
  std::snprintf(message, sizeof message,
                "%s: %s cells hold no GTIN; cast the column to VARCHAR to read its text", function,
                name);
  duckdb_scalar_function_set_error(info, message);
}

// ---- The chunk loop ----------------------------------------------------------

// Every row of a flat vector through `function`; a NULL is an empty cell.
template <typename Function, typename Reader>
void each_row(Function& function, const Reader& read, const std::uint64_t* validity,
              std::size_t rows) {
  char scratch[kCellTextMax];
  if (validity == nullptr) {
    for (std::size_t row = 0; row < rows; ++row) function(row, read(row, scratch));
    return;
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const bool valid = ((validity[row / 64] >> (row % 64)) & 1) != 0;
    function(row, valid ? read(row, scratch) : std::string_view());
  }
}

// Storage of a DECIMAL of `width` digits.
duckdb_type decimal_storage(unsigned width) {
  if (width <= 4) return DUCKDB_TYPE_SMALLINT;
  if (width <= 9) return DUCKDB_TYPE_INTEGER;
  if (width <= 18) return DUCKDB_TYPE_BIGINT;
  return DUCKDB_TYPE_HUGEINT;
}

// DuckDB's callback for every overload of one function: the reader is
// chosen once per chunk, from the overload's argument.
template <typename Function>
void run_chunk(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const auto& argument = *static_cast<const Argument*>(duckdb_scalar_function_get_extra_info(info));
  const std::size_t rows = duckdb_data_chunk_get_size(input);
  duckdb_vector vector = duckdb_data_chunk_get_vector(input, 0);
  const auto* data = static_cast<const unsigned char*>(duckdb_vector_get_data(vector));
  const std::uint64_t* validity = duckdb_vector_get_validity(vector);
  Function function(output, rows);
  const auto with = [&](const auto& reader) { each_row(function, reader, validity, rows); };
  switch (argument.type) {
    case DUCKDB_TYPE_VARCHAR:
      return with(VarcharCells{data});
    case DUCKDB_TYPE_BOOLEAN:
      return with(BooleanCells{data});
    case DUCKDB_TYPE_TINYINT:
      return with(IntegerCells<std::int8_t>{data});
    case DUCKDB_TYPE_SMALLINT:
      return with(IntegerCells<std::int16_t>{data});
    case DUCKDB_TYPE_INTEGER:
      return with(IntegerCells<std::int32_t>{data});
    case DUCKDB_TYPE_BIGINT:
      return with(IntegerCells<std::int64_t>{data});
    case DUCKDB_TYPE_UTINYINT:
      return with(IntegerCells<std::uint8_t>{data});
    case DUCKDB_TYPE_USMALLINT:
      return with(IntegerCells<std::uint16_t>{data});
    case DUCKDB_TYPE_UINTEGER:
      return with(IntegerCells<std::uint32_t>{data});
    case DUCKDB_TYPE_UBIGINT:
      return with(IntegerCells<std::uint64_t>{data});
    case DUCKDB_TYPE_HUGEINT:
      return with(Int128Cells{data, true, 0, 0});
    case DUCKDB_TYPE_UHUGEINT:
      return with(Int128Cells{data, false, 0, 0});
    case DUCKDB_TYPE_FLOAT:
      return with(FloatCells<float>{data});
    case DUCKDB_TYPE_DOUBLE:
      return with(FloatCells<double>{data});
    case DUCKDB_TYPE_ANY: {
      // DECIMAL, or a type no other overload takes: its width and scale, or
      // its refusal, from the vector's own type.
      const LogicalType type(duckdb_vector_get_column_type(vector));
      const duckdb_type id = duckdb_get_type_id(type.get());
      if (id == DUCKDB_TYPE_SQLNULL)
        return with([](std::size_t, char*) { return std::string_view(); });
      if (id != DUCKDB_TYPE_DECIMAL) {
        return refuse(info, Function::kName, type.get());
      }
      const unsigned width = duckdb_decimal_width(type.get());
      const unsigned scale = duckdb_decimal_scale(type.get());
      switch (decimal_storage(width)) {
        case DUCKDB_TYPE_SMALLINT:
          return with(DecimalCells<std::int16_t>{data, width, scale});
        case DUCKDB_TYPE_INTEGER:
          return with(DecimalCells<std::int32_t>{data, width, scale});
        case DUCKDB_TYPE_BIGINT:
          return with(DecimalCells<std::int64_t>{data, width, scale});
        default:
          return with(Int128Cells{data, true, width, scale});
      }
    }
    default:  // SQLNULL: every row is NULL, an empty cell
      return with([](std::size_t, char*) { return std::string_view(); });
  }
}

// ---- Registration -------------------------------------------------------------

// Every argument an overload is made for. DuckDB's binder takes every
// DECIMAL overload as equally good for any DECIMAL and casts to the one it
// picks, and the C API has no type for "any DECIMAL", so DECIMAL comes to
// the ANY overload, which reads the width and scale from the vector and
// refuses every other type that reaches it.
const std::vector<Argument>& arguments() {
  static const std::vector<Argument> all = [] {
    std::vector<Argument> list;
    for (const duckdb_type type :
         {DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_BOOLEAN, DUCKDB_TYPE_TINYINT, DUCKDB_TYPE_SMALLINT,
          DUCKDB_TYPE_INTEGER, DUCKDB_TYPE_BIGINT, DUCKDB_TYPE_HUGEINT, DUCKDB_TYPE_UTINYINT,
          DUCKDB_TYPE_USMALLINT, DUCKDB_TYPE_UINTEGER, DUCKDB_TYPE_UBIGINT, DUCKDB_TYPE_UHUGEINT,
          DUCKDB_TYPE_FLOAT, DUCKDB_TYPE_DOUBLE, DUCKDB_TYPE_SQLNULL}) {
      list.push_back({type});
    }
    // DECIMAL: see `run_chunk`.
    list.push_back({DUCKDB_TYPE_ANY});
    return list;
  }();
  return all;
}

duckdb_logical_type parse_type() {
  std::array<duckdb_logical_type, kFields> types{};
  std::array<const char*, kFields> names{};
  for (std::size_t i = 0; i < kFields; ++i) {
    types[i] = duckdb_create_logical_type(kFieldTypes[i].type);
    names[i] = kFieldTypes[i].name;
  }
  duckdb_logical_type result = duckdb_create_struct_type(types.data(), names.data(), kFields);
  for (duckdb_logical_type& type : types) duckdb_destroy_logical_type(&type);
  return result;
}

// One function, an overload per argument type, registered on `connection`.
bool register_set(duckdb_connection connection, const char* name, const LogicalType& result,
                  duckdb_scalar_function_t callback) {
  duckdb_scalar_function_set set = duckdb_create_scalar_function_set(name);
  bool ok = true;
  for (const Argument& argument : arguments()) {
    duckdb_scalar_function function = duckdb_create_scalar_function();
    duckdb_scalar_function_set_name(function, name);
    const LogicalType type(duckdb_create_logical_type(argument.type));
    duckdb_scalar_function_add_parameter(function, type.get());
    duckdb_scalar_function_set_return_type(function, result.get());
    // A NULL is an empty cell, not a NULL result.
    duckdb_scalar_function_set_special_handling(function);
    // The arguments live as long as the process; DuckDB frees nothing.
    duckdb_scalar_function_set_extra_info(function, const_cast<Argument*>(&argument), nullptr);
    duckdb_scalar_function_set_function(function, callback);
    ok = ok && duckdb_add_scalar_function_to_set(set, function) == DuckDBSuccess;
    duckdb_destroy_scalar_function(&function);
  }
  ok = ok && duckdb_register_scalar_function_set(connection, set) == DuckDBSuccess;
  duckdb_destroy_scalar_function_set(&set);
  return ok;
}

}  // namespace

bool register_functions(duckdb_connection connection, const char** error) {
  const LogicalType varchar(duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR));
  const LogicalType boolean(duckdb_create_logical_type(DUCKDB_TYPE_BOOLEAN));
  const LogicalType table(parse_type());
  const struct {
    const char* name;
    const LogicalType& result;
    duckdb_scalar_function_t callback;
  } functions[] = {
      {"gtin_store_form", varchar, run_chunk<StoreForm>},
      {"gtin_key", varchar, run_chunk<Key>},
      {"gtin_reason", varchar, run_chunk<ReasonText<false>>},
      {"gtin_message", varchar, run_chunk<ReasonText<true>>},
      {"gtin_is_valid", boolean, run_chunk<IsValid>},
      {"gtin_parse", table, run_chunk<Parse>},
  };
  const bool registered = std::ranges::all_of(functions, [connection](const auto& f) {
    return register_set(connection, f.name, f.result, f.callback);
  });
  if (!registered) {
    *error = "tevora: DuckDB refused to register a function (does one of that name exist?)";
  }
  return registered;
}

}  // namespace tevora_duckdb
