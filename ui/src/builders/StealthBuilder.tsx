import { useState } from "react";
import { inSettings } from "../lib/settings";
import { pairLabel, venueSymbol, type Venue } from "../lib/venues";
import {
  AmountInput, BuildError, MarketChips, BuilderCard, Chip, common, eligibleVenues, Label, Note, pairsOf, ruleId, sizeFields, Summary, unitText,
  useBuilderContext, useSaver, validAmount, VenueChip, type BuilderProps, type Market, type Unit,
} from "./frame";

type Step = "basics" | "exchange" | "pair" | "trigger" | "order" | "review";

export function StealthBuilder({ keyStatus, done, cancel }: BuilderProps) {
  const { enabled, dryRun } = useBuilderContext();
  const { saving, error, save } = useSaver(done);
  const [step, setStep] = useState<Step>("basics");
  const [side, setSide] = useState<"buy" | "sell" | null>(null);
  const [market, setMarket] = useState<Market | null>(null);
  const [venue, setVenue] = useState<Venue | null>(null);
  const [pair, setPair] = useState<string | null>(null);
  const [direction, setDirection] = useState<"above" | "below" | null>(null);
  const [stop, setStop] = useState("");
  const [orderType, setOrderType] = useState<"limit" | "market">("limit");
  const [limit, setLimit] = useState("");
  const [amount, setAmount] = useState("");
  const [unit, setUnit] = useState<Unit>("asset");

  const pairs = pairsOf(market);
  const eligible = market ? eligibleVenues(keyStatus, enabled).filter((v) => pairs.some((p) => venueSymbol(p, v.id))) : [];
  const venuePairs = venue ? pairs.filter((p) => venueSymbol(p, venue.id)) : [];
  const sign = direction === "above" ? "≥" : "≤";
  const stopValid = stop.trim() !== "" && Number(stop) > 0;
  const orderValid = validAmount(amount) && (orderType === "market" || (limit.trim() !== "" && Number(limit) > 0));
  const label = pair ? pairLabel(pair) : "";

  const arm = () =>
    save(() => {
      const symbol = pair && venue ? venueSymbol(pair, venue.id) : undefined;
      if (!symbol || !venue || !side) throw new BuildError("Pair not tradable on this exchange.");
      const at = orderType === "limit" ? `@ ${limit}` : "@ market";
      const record = {
        id: ruleId("rule_", 4),
        name: `Stealth ${side.toUpperCase()} ${label} ${at} when ${sign} ${stop}`,
        type: "price_trigger",
        ...common(),
        one_shot: true,
        platform: venue.id,
        trigger: { asset: symbol, condition: direction === "above" ? "price_above" : "price_below", value: Number(stop) },
        action: {
          type: "place_order",
          side,
          currency_pair: symbol,
          order_type: orderType,
          ...(orderType === "limit" ? { price: Number(limit) } : {}),
          ...sizeFields(amount, unit),
        },
      };
      const confirmation =
        `✓ Stealth ${side} order armed on ${venue.label}: when ${label} ${sign} $${stop}, submit a ${orderType} ${side} of ${amount}${unitText(unit)}` +
        (orderType === "limit" ? ` @ $${limit}` : "") +
        ". Nothing rests on the book until then.";
      return { records: [record], confirmation };
    });

  const title = "🥷 Stealth order";
  switch (step) {
    case "basics":
      return (
        <BuilderCard title={title} cancel={cancel} primary={{ label: "Continue", disabled: !side || !market, onClick: () => setStep("exchange") }}>
          <Label text="Buy or sell?" />
          <div className="chips">
            {(["buy", "sell"] as const).map((s) => (
              <Chip key={s} chosen={side === s} onClick={() => { setSide(s); setDirection(s === "buy" ? "above" : "below"); }}>
                {s === "buy" ? "Buy" : "Sell"}
              </Chip>
            ))}
          </div>
          <Label text="Market" />
          <MarketChips market={market} choose={(m) => { setMarket(m); setVenue(null); setPair(null); }} />
        </BuilderCard>
      );
    case "exchange":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("basics")}>
          <Label text="Which exchange?" />
          {eligible.length === 0 ? (
            <Note>
              No connected, enabled exchange supports {market}. Add one in <strong>{inSettings("exchanges")}</strong>.
            </Note>
          ) : (
            <div className="chips">
              {eligible.map((v) => (
                <VenueChip key={v.id} v={v} chosen={venue?.id === v.id} onClick={() => { setVenue(v); setPair(null); setStep("pair"); }} />
              ))}
            </div>
          )}
        </BuilderCard>
      );
    case "pair":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("exchange")}>
          <Label text="Which pair?" />
          <div className="chips">
            {venuePairs.map((p) => (
              <Chip key={p} chosen={pair === p} onClick={() => { setPair(p); setStep("trigger"); }}>
                {pairLabel(p)}
              </Chip>
            ))}
          </div>
        </BuilderCard>
      );
    case "trigger":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("pair")} primary={{ label: "Continue", disabled: !direction || !stopValid, onClick: () => setStep("order") }}>
          <Label text="Stop trigger — fire when price…" />
          <div className="chips">
            <Chip chosen={direction === "above"} onClick={() => setDirection("above")}>rises to ≥</Chip>
            <Chip chosen={direction === "below"} onClick={() => setDirection("below")}>falls to ≤</Chip>
            <input type="number" min={0} step="any" placeholder="stop $" value={stop} onChange={(e) => setStop(e.target.value)} />
          </div>
        </BuilderCard>
      );
    case "order":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("trigger")} primary={{ label: "Review", disabled: !orderValid, onClick: () => setStep("review") }}>
          <Label text="Order to submit when triggered" />
          <div className="chips">
            <Chip chosen={orderType === "limit"} onClick={() => setOrderType("limit")}>Limit</Chip>
            <Chip chosen={orderType === "market"} onClick={() => setOrderType("market")}>Market</Chip>
            {orderType === "limit" && <input type="number" min={0} step="any" placeholder="limit $" value={limit} onChange={(e) => setLimit(e.target.value)} />}
          </div>
          <Label text="Quantity" />
          <AmountInput amount={amount} unit={unit} setAmount={setAmount} setUnit={setUnit} />
        </BuilderCard>
      );
    default:
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("order")} saving={saving} error={error} primary={{ label: saving ? "Arming…" : "Arm stealth order", onClick: arm }}>
          <Label text="Review" />
          <Summary
            rows={[
              ["When", `${label} on ${venue?.label ?? ""} ${sign} $${stop}`],
              ["Submit", `${orderType === "limit" ? `Limit ${side} @ $${limit}` : `Market ${side}`} · ${amount}${unit === "usd" ? " USD" : ` ${label.split("/")[0].trim()}`}`],
              ["On book?", "No — held locally; submitted only when the stop hits."],
              ["Mode", dryRun ? "Dry run is ON — will simulate, not place a real order." : "LIVE — a real order will be submitted when triggered."],
            ]}
          />
        </BuilderCard>
      );
  }
}
