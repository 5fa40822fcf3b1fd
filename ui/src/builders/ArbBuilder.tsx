import { useState } from "react";
import { inSettings } from "../lib/settings";
import { pairLabel, venueSymbol, type Venue } from "../lib/venues";
import {
  AmountInput, BuildError, MarketChips, VenueChoices, BuilderCard, Chip, common, eligibleVenues, Label, Note, pairsOf, plural, ruleId, sizeFields, Summary,
  unitText, dryRunSuffix, useBuilderContext, useSaver, validAmount, type BuilderProps, type Json, type Market, type Unit,
} from "./frame";

type Step = "market" | "exchanges" | "pair" | "params" | "mode" | "review";
const MARGINS = [0.05, 0.1, 0.25, 0.5];
const COOLDOWNS = [30, 60, 120, 300];

export function ArbBuilder({ keyStatus, done, cancel }: BuilderProps) {
  const { enabled, dryRun } = useBuilderContext();
  const { saving, error, save } = useSaver(done);
  const [step, setStep] = useState<Step>("market");
  const [market, setMarket] = useState<Market | null>(null);
  const [venues, setVenues] = useState<Venue[]>([]);
  const [pair, setPair] = useState<string | null>(null);
  const [margin, setMargin] = useState("0.1");
  const [cooldown, setCooldown] = useState(60);
  const [mode, setMode] = useState<"alert" | "execute">("alert");
  const [amount, setAmount] = useState("");
  const [unit, setUnit] = useState<Unit>("asset");

  const pairs = pairsOf(market);
  const eligible = market ? eligibleVenues(keyStatus, enabled).filter((v) => pairs.some((p) => venueSymbol(p, v.id))) : [];
  const common_ = pairs.filter((p) => venues.every((v) => venueSymbol(p, v.id)));
  const n = venues.length;
  const N = n * (n - 1);
  const names = venues.map((v) => v.label).join(", ");
  const label = pair ? pairLabel(pair) : "";
  const marginOk = margin.trim() !== "" && Number(margin) > 0;

  const create = () =>
    save(() => {
      const records: Json[] = [];
      for (const a of venues)
        for (const b of venues) {
          if (a.id === b.id || !pair) continue;
          const sa = venueSymbol(pair, a.id);
          const sb = venueSymbol(pair, b.id);
          if (!sa || !sb) continue;
          records.push({
            id: ruleId("spread_", 3, records.length),
            name: `${mode === "execute" ? "Arb exec" : "Arb"}: ${a.label} bid > ${b.label} ask (${label}, ≥${margin}%)`,
            type: "spread_trigger",
            ...common(),
            one_shot: false,
            platform: a.id,
            spread: {
              pair: sa,
              pair_b: sb,
              platform_b: b.id,
              condition: "cross_pair_arb",
              condition_value: Number(margin),
              alert_only: mode === "alert",
              poll_seconds: 10,
              cooldown_seconds: cooldown,
            },
            orders:
              mode === "execute"
                ? [
                    { type: "place_order", side: "sell", platform: a.id, currency_pair: sa, order_type: "market", ...sizeFields(amount, unit) },
                    { type: "place_order", side: "buy", platform: b.id, currency_pair: sb, order_type: "market", ...sizeFields(amount, unit) },
                  ]
                : [],
          });
        }
      if (records.length === 0) throw new BuildError("No valid exchange pairs to watch.");
      const k = records.length;
      const confirmation =
        mode === "execute"
          ? `✓ Created ${k} arb execution rule${plural(k)} — ${label} across ${names}, ≥${margin}% margin. Fires ${amount}${unitText(unit)} per leg (sell the rich bid / buy the cheap ask).${dryRunSuffix(dryRun)}`
          : `✓ Created ${k} arb alert${plural(k)} — ${label} across ${names}, firing at ≥${margin}% margin (${cooldown}s cooldown).`;
      return { records, confirmation };
    });

  const title = "⚡ Arb strategy builder";
  switch (step) {
    case "market":
      return (
        <BuilderCard title={title} cancel={cancel}>
          <Label text="What market?" />
          <MarketChips market={market} choose={(m) => { setMarket(m); setVenues([]); setPair(null); setStep("exchanges"); }} />
        </BuilderCard>
      );
    case "exchanges":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("market")} primary={{ label: `Continue (${n})`, disabled: n < 2, onClick: () => { setPair(null); setStep("pair"); } }}>
          <Label text="Which exchanges? " hint="pick 2 or more" />
          {eligible.length < 2 ? (
            <Note>
              You need at least 2 connected, enabled exchanges that support {market}. Connect more in <strong>{inSettings("exchanges")}</strong>.
            </Note>
          ) : (
            <VenueChoices venues={eligible} chosen={venues} setChosen={setVenues} />
          )}
        </BuilderCard>
      );
    case "pair":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("exchanges")}>
          <Label text="Which pair?" />
          {common_.length === 0 ? (
            <Note>No pair is supported on all selected exchanges.</Note>
          ) : (
            <div className="chips">
              {common_.map((p) => (
                <Chip key={p} chosen={pair === p} onClick={() => { setPair(p); setStep("params"); }}>
                  {pairLabel(p)}
                </Chip>
              ))}
            </div>
          )}
        </BuilderCard>
      );
    case "params":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("pair")} primary={{ label: "Continue", disabled: !marginOk, onClick: () => setStep("mode") }}>
          <Label text="Minimum arb margin" />
          <div className="chips">
            {MARGINS.map((m) => (
              <Chip key={m} chosen={margin.trim() !== "" && Number(margin) === m} onClick={() => setMargin(String(m))}>
                ≥{m}%
              </Chip>
            ))}
            <input type="number" min={0} step="0.01" aria-label="Minimum arb margin" value={margin} onChange={(e) => setMargin(e.target.value)} />
          </div>
          <Label text="Cooldown between alerts" />
          <div className="chips">
            {COOLDOWNS.map((c) => (
              <Chip key={c} chosen={cooldown === c} onClick={() => setCooldown(c)}>
                {c}s
              </Chip>
            ))}
          </div>
        </BuilderCard>
      );
    case "mode":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("params")} primary={{ label: "Review", disabled: mode === "execute" && !validAmount(amount), onClick: () => setStep("review") }}>
          <Label text="When the arb fires…" />
          <div className="chips">
            <Chip chosen={mode === "alert"} onClick={() => setMode("alert")}>Alert me only</Chip>
            <Chip chosen={mode === "execute"} onClick={() => setMode("execute")}>Execute the trade</Chip>
          </div>
          {mode === "execute" && (
            <>
              <Label text="Size per leg " hint="market orders on both venues" />
              <AmountInput amount={amount} unit={unit} setAmount={setAmount} setUnit={setUnit} />
              <Note>
                Sells on the rich-bid venue and buys on the cheap-ask venue, each as a market order.{" "}
                {dryRun ? "Dry run is ON — trades are simulated." : "LIVE — real orders will be sent."}
              </Note>
            </>
          )}
        </BuilderCard>
      );
    default: {
      const rows: Array<[string, string]> = [
        ["Pair", `${label} · ${market}`],
        ["Venues", names],
        ["Fires when", `a venue's bid exceeds another's ask by ≥${margin}%`],
        [
          "Action",
          `${mode === "execute" ? `Execute — sell ${amount}${unitText(unit)} on the rich bid, buy on the cheap ask (market)` : "Alert only (no trade)"} · ${cooldown}s cooldown`,
        ],
      ];
      if (mode === "execute") rows.push(["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."]);
      rows.push(["Rules", `${N} (every direction across ${n} venues)`]);
      return (
        <BuilderCard
          title={title}
          cancel={cancel}
          back={() => setStep("mode")}
          saving={saving}
          error={error}
          primary={{ label: saving ? "Creating…" : `Create ${N} ${mode === "execute" ? "rule" : "alert"}${plural(N)}`, onClick: create }}
        >
          <Label text="Review" />
          <Summary rows={rows} />
        </BuilderCard>
      );
    }
  }
}
