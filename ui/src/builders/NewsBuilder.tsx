import { useState } from "react";
import { inSettings } from "../lib/settings";
import { pairLabel, venueSymbol, type Venue } from "../lib/venues";
import {
  AmountInput, BuildError, MarketChips, VenueChoices, BuilderCard, Chip, ChoiceOrText, common, dryRunSuffix, eligibleVenues, EVENT_PRESETS, Label, Note,
  OUTCOME_PRESETS, pairsOf, ruleId, sizeFields, Summary, TemplateStep, unitText, useBuilderContext, useSaver, validAmount,
  type BuilderProps, type Json, type Market, type Unit,
} from "./frame";

type Step = "event" | "outcome" | "action" | "template" | "market" | "pair" | "order" | "venues" | "review";
type Action = "alert" | "trade" | "rebalance";

export const DETECTION_NOTE = "Detection uses your AI provider to read the news — make sure an AI key is set.";

export function NewsBuilder({ keyStatus, done, cancel }: BuilderProps) {
  const { enabled, dryRun, templates } = useBuilderContext(true);
  const { saving, error, save } = useSaver(done);
  const [step, setStep] = useState<Step>("event");
  const [event, setEvent] = useState("");
  const [outcome, setOutcome] = useState("");
  const [action, setAction] = useState<Action | null>(null);
  const [template, setTemplate] = useState<string | null>(null);
  const [market, setMarket] = useState<Market | null>(null);
  const [pair, setPair] = useState<string | null>(null);
  const [side, setSide] = useState<"buy" | "sell">("buy");
  const [amount, setAmount] = useState("");
  const [unit, setUnit] = useState<Unit>("asset");
  const [venues, setVenues] = useState<Venue[]>([]);

  const templateName = templates.find((t) => t.id === template)?.name ?? "";
  const all = eligibleVenues(keyStatus, enabled);
  const eligible = action === "trade" && pair ? all.filter((v) => venueSymbol(pair, v.id)) : all;
  const label = pair ? pairLabel(pair) : "";
  const names = venues.map((v) => v.label).join(", ");
  const q = (s: string) => `"${s}"`;

  const arm = () =>
    save(() => {
      if (action === "rebalance") {
        const record = {
          id: ruleId("event_", 3),
          name: `News rebalance → ${templateName}: ${event} = ${outcome}`,
          type: "event_trigger",
          ...common(),
          one_shot: true,
          event: { name: event, condition_value: outcome },
          action: { type: "rebalance", template_id: template },
        };
        return {
          records: [record],
          confirmation: `✓ Auto-rebalance armed: when ${q(event)} = ${q(outcome)}, rebalance all eligible accounts to ${q(templateName)}.${dryRunSuffix(dryRun)}`,
        };
      }
      const records: Json[] = venues.map((v, i) => ({
        id: ruleId("event_", 3, i),
        name: action === "trade" ? `News ${side.toUpperCase()} ${label} on ${v.label}: ${event} = ${outcome}` : `News alert: ${event} = ${outcome} (${v.label})`,
        type: "event_trigger",
        ...common(),
        one_shot: true,
        platform: v.id,
        event: { name: event, condition_value: outcome },
        action:
          action === "trade"
            ? { type: "place_order", side, currency_pair: venueSymbol(pair ?? "", v.id), order_type: "market", ...sizeFields(amount, unit) }
            : { type: "notify" },
      }));
      if (records.length === 0) throw new BuildError("Pick at least one venue.");
      const confirmation =
        action === "trade"
          ? `✓ Trade-the-news armed: when ${q(event)} = ${q(outcome)}, ${side} ${amount}${unitText(unit)} ${label} on ${names}.${dryRunSuffix(dryRun)}`
          : `✓ News alert armed: notify when ${q(event)} = ${q(outcome)}.`;
      return { records, confirmation };
    });

  const title = "📰 Trade the News";
  switch (step) {
    case "event":
      return (
        <BuilderCard title={title} cancel={cancel} primary={{ label: "Continue", disabled: !event.trim(), onClick: () => setStep("outcome") }}>
          <Label text="Which event should we listen for?" />
          <ChoiceOrText presets={EVENT_PRESETS} value={event} onChange={setEvent} placeholder="or type an event…" />
        </BuilderCard>
      );
    case "outcome":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("event")} primary={{ label: "Continue", disabled: !outcome.trim(), onClick: () => setStep("action") }}>
          <Label text="What outcome to look for? " hint="the parameter to match" />
          <ChoiceOrText presets={OUTCOME_PRESETS} value={outcome} onChange={setOutcome} placeholder="or type…" />
        </BuilderCard>
      );
    case "action":
      return (
        <BuilderCard
          title={title}
          cancel={cancel}
          back={() => setStep("outcome")}
          primary={{ label: "Continue", disabled: !action, onClick: () => setStep(action === "trade" ? "market" : action === "rebalance" ? "template" : "venues") }}
        >
          <Label text="When detected, what should happen?" />
          <div className="chips">
            <Chip chosen={action === "alert"} onClick={() => setAction("alert")}>Alert me</Chip>
            <Chip chosen={action === "trade"} onClick={() => setAction("trade")}>Trade</Chip>
            <Chip chosen={action === "rebalance"} title="Rebalance your portfolio to a saved template" onClick={() => setAction("rebalance")}>
              Portfolio Rebalance
            </Chip>
          </div>
        </BuilderCard>
      );
    case "template":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("action")} primary={{ label: "Review", disabled: !template, onClick: () => setStep("review") }}>
          <TemplateStep templates={templates} chosen={template} choose={setTemplate} />
          <div className="field-hint">When the event fires, every eligible account rebalances to this template (honoring the dry-run safety setting).</div>
        </BuilderCard>
      );
    case "market":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("action")}>
          <Label text="Market" />
          <MarketChips market={market} choose={(m) => { setMarket(m); setPair(null); setVenues([]); setStep("pair"); }} />
        </BuilderCard>
      );
    case "pair":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("market")}>
          <Label text="Which pair?" />
          <div className="chips">
            {pairsOf(market).map((p) => (
              <Chip key={p} chosen={pair === p} onClick={() => { setPair(p); setVenues([]); setStep("order"); }}>
                {pairLabel(p)}
              </Chip>
            ))}
          </div>
        </BuilderCard>
      );
    case "order":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("pair")} primary={{ label: "Continue", disabled: !validAmount(amount), onClick: () => setStep("venues") }}>
          <Label text="Order" />
          <div className="chips">
            <Chip chosen={side === "buy"} onClick={() => setSide("buy")}>Buy</Chip>
            <Chip chosen={side === "sell"} onClick={() => setSide("sell")}>Sell</Chip>
          </div>
          <AmountInput amount={amount} unit={unit} setAmount={setAmount} setUnit={setUnit} />
          <div className="field-hint">Submitted as a market order when the event fires.</div>
        </BuilderCard>
      );
    case "venues":
      return (
        <BuilderCard
          title={title}
          cancel={cancel}
          back={() => setStep(action === "trade" ? "order" : "action")}
          primary={{ label: "Review", disabled: venues.length === 0, onClick: () => setStep("review") }}
        >
          <Label text={action === "trade" ? "Trade on which venues?" : "Attach to which venue?"} />
          {eligible.length === 0 ? (
            <Note>
              No connected, enabled venue{action === "trade" ? " supports this pair" : ""}. Add one in <strong>{inSettings("exchanges")}</strong>.
            </Note>
          ) : (
            <VenueChoices venues={eligible} chosen={venues} setChosen={setVenues} />
          )}
        </BuilderCard>
      );
    default: {
      const rows: Array<[string, string]> = [
        ["Event", event],
        ["Outcome", `“${outcome}”`],
        [
          "Then",
          action === "trade"
            ? `${side.toUpperCase()} ${amount}${unitText(unit)} ${label} (market)`
            : action === "rebalance"
              ? `Rebalance all eligible accounts to “${templateName}”`
              : "Send an alert (no trade)",
        ],
      ];
      if (action !== "rebalance") rows.push([action === "trade" ? "Venues" : "Venue", names]);
      if (action !== "alert") rows.push(["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."]);
      return (
        <BuilderCard
          title={title}
          cancel={cancel}
          back={() => setStep(action === "rebalance" ? "template" : "venues")}
          saving={saving}
          error={error}
          primary={{ label: saving ? "Arming…" : action === "trade" ? "Arm news trade" : action === "rebalance" ? "Arm auto-rebalance" : "Arm news alert", onClick: arm }}
        >
          <Label text="Review" />
          <Summary rows={rows} />
          <Note>{DETECTION_NOTE}</Note>
        </BuilderCard>
      );
    }
  }
}
