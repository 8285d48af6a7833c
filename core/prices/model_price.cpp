/*
 * Builds prices by kind and turns token tallies into unrounded costs, at rates per million tokens.
 */
#include "prices/model_price.h"

namespace brelwick {

namespace {

double millions_at(std::int64_t tokens, double rate) { return static_cast<double>(tokens) / 1'000'000.0 * rate; }

}  // namespace

ModelPrice ModelPrice::kinds(double input, std::optional<double> cached_input, std::optional<double> output) {
  ModelPrice price(input);
  price.cached_input = cached_input;
  price.output = output;
  price.by_kind = true;
  return price;
}

double priced_cost(const PricedTokens& spend, const ModelPrice& price) {
  if (!price.by_kind) return millions_at(spend.tokens, price.input);
  // spend.tokens is not read from here on, so tokens missing from the four parts cost nothing. At
  // input 2 and output 8, 500,000 uncached and 250,000 output tokens give 1 + 2 = 3.
  double cost = millions_at(spend.unsplit, price.input);
  cost += millions_at(spend.cached, price.cached_input_rate());
  cost += millions_at(spend.uncached, price.input);
  cost += millions_at(spend.output, price.output_rate());
  return cost;
}

}  // namespace brelwick
