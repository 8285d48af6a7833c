// One model's price and the rule that turns tokens into yuan with it.
#pragma once

#include <cstdint>
#include <optional>

namespace brelwick {

// A model's price in yuan per million tokens: one blended rate for every
// token, or a rate per kind of token (uncached input, cached input, output).
// A kind left out of a price by kind costs what uncached input costs.
struct ModelPrice {
  double input = 0.0;                  // the blended rate, or uncached input's
  std::optional<double> cached_input;  // by kind only
  std::optional<double> output;        // by kind only
  bool by_kind = false;

  ModelPrice() = default;
  // A plain number is a blended price, as prices have always been given.
  ModelPrice(double blended) : input(blended) {}  // NOLINT(google-explicit-constructor)
  static ModelPrice kinds(double input, std::optional<double> cached_input = std::nullopt,
                          std::optional<double> output = std::nullopt);

  double cached_input_rate() const { return cached_input.value_or(input); }
  double output_rate() const { return output.value_or(input); }

  friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};

// The tokens of one model in one tally, as far as pricing needs them: all of
// them, the part whose sessions gave no split, and the split of the rest.
struct PricedTokens {
  std::int64_t tokens = 0;   // every token; a blended price applies to these
  std::int64_t unsplit = 0;  // tokens of sessions (or parts) without a split
  std::int64_t cached = 0;
  std::int64_t uncached = 0;
  std::int64_t output = 0;

  friend bool operator==(const PricedTokens&, const PricedTokens&) = default;
};

// The cost in yuan of `spend` at `price`, not rounded. Blended: every token
// at the one rate (tokens / 1e6 * price). By kind: tokens without a split
// at the input rate, then cached, uncached and output each at its own rate,
// the four terms added in that order.
double priced_cost(const PricedTokens& spend, const ModelPrice& price);

}  // namespace brelwick
