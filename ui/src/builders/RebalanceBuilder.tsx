import { useState } from "react";
import {
  BuilderCard, Chip, ChoiceOrText, common, dryRunSuffix, EVENT_PRESETS, Label, Note, OUTCOME_PRESETS, ruleId, Summary, TemplateStep,
  useBuilderContext, useSaver, type BuilderProps,
} from "./frame";
import { DETECTION_NOTE } from "./NewsBuilder";

type Step = "event" | "outcome" | "template" | "schedule" | "review";

// Whole minutes between two local date-times, at least 1.
export function windowMinutes(start: string, stop: string): number {
  return Math.max(1, Math.round((new Date(stop).getTime() - new Date(start).getTime()) / 60000));
}

export function RebalanceBuilder({ done, cancel }: BuilderProps) {
  const { dryRun, templates } = useBuilderContext(true);
  const { saving, error, save } = useSaver(done);
  const [step, setStep] = useState<Step>("event");
  const [event, setEvent] = useState("");
  const [outcome, setOutcome] = useState("");
  const [template, setTemplate] = useState<string | null>(null);
  const [schedule, setSchedule] = useState<"anytime" | "window">("anytime");
  const [start, setStart] = useState("");
  const [stop, setStop] = useState("");
  const [repeat, setRepeat] = useState(false);

  const templateName = templates.find((t) => t.id === template)?.name ?? "";
  const scheduleValid = schedule === "anytime" || (start !== "" && stop !== "" && new Date(stop).getTime() > new Date(start).getTime());
  const local = (t: string) => new Date(t).toLocaleString();
  const q = (s: string) => `"${s}"`;

  const arm = () =>
    save(() => {
      const trigger: Record<string, unknown> = { name: event, condition_value: outcome };
      if (schedule === "window") {
        trigger.window_start = new Date(start).toISOString();
        trigger.window_duration_minutes = windowMinutes(start, stop);
      }
      const record = {
        id: ruleId("event_", 3),
        name: `Auto-rebalance → ${templateName}: ${event} = ${outcome}`,
        type: "event_trigger",
        ...common(),
        one_shot: !repeat,
        event: trigger,
        action: { type: "rebalance", template_id: template },
      };
      const confirmation =
        `✓ Auto-rebalance armed: when ${q(event)} = ${q(outcome)}, rebalance all eligible accounts to ${q(templateName)}.` +
        (schedule === "window" ? ` Active ${local(start)} → ${local(stop)}.` : "") +
        dryRunSuffix(dryRun);
      return { records: [record], confirmation };
    });

  const title = "⚙️ Automate Portfolio Rebalancing";
  switch (step) {
    case "event":
      return (
        <BuilderCard title={title} cancel={cancel} primary={{ label: "Continue", disabled: !event.trim(), onClick: () => setStep("outcome") }}>
          <Label text="Which event should trigger a rebalance?" />
          <ChoiceOrText presets={EVENT_PRESETS} value={event} onChange={setEvent} placeholder="or type an event…" />
        </BuilderCard>
      );
    case "outcome":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("event")} primary={{ label: "Continue", disabled: !outcome.trim(), onClick: () => setStep("template") }}>
          <Label text="What outcome to look for? " hint="the parameter to match" />
          <ChoiceOrText presets={OUTCOME_PRESETS} value={outcome} onChange={setOutcome} placeholder="or type…" />
        </BuilderCard>
      );
    case "template":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("outcome")} primary={{ label: "Continue", disabled: !template, onClick: () => setStep("schedule") }}>
          <TemplateStep templates={templates} chosen={template} choose={setTemplate} />
        </BuilderCard>
      );
    case "schedule":
      return (
        <BuilderCard title={title} cancel={cancel} back={() => setStep("template")} primary={{ label: "Review", disabled: !scheduleValid, onClick: () => setStep("review") }}>
          <Label text="When should this rule be active?" />
          <div className="chips">
            <Chip chosen={schedule === "anytime"} onClick={() => setSchedule("anytime")}>Anytime the event occurs</Chip>
            <Chip chosen={schedule === "window"} onClick={() => setSchedule("window")}>Only within a time window</Chip>
          </div>
          {schedule === "window" && (
            <div className="chips">
              <label>
                Start <input type="datetime-local" value={start} onChange={(e) => setStart(e.target.value)} />
              </label>
              <label>
                Stop <input type="datetime-local" value={stop} onChange={(e) => setStop(e.target.value)} />
              </label>
            </div>
          )}
          <div className="chips">
            <Chip chosen={!repeat} onClick={() => setRepeat(false)}>Run once</Chip>
            <Chip chosen={repeat} onClick={() => setRepeat(true)}>Every time this event occurs</Chip>
          </div>
          <div className="field-hint">During an active window the news is checked every 60s; otherwise every 15 min.</div>
        </BuilderCard>
      );
    default:
      return (
        <BuilderCard
          title={title}
          cancel={cancel}
          back={() => setStep("schedule")}
          saving={saving}
          error={error}
          primary={{ label: saving ? "Arming…" : "Arm auto-rebalance", disabled: !template, onClick: arm }}
        >
          <Label text="Review" />
          <Summary
            rows={[
              ["Event", event],
              ["Outcome", `“${outcome}”`],
              ["Then", `Rebalance all eligible accounts to “${templateName}”`],
              ["Active", schedule === "window" ? `${local(start)} → ${local(stop)}` : "Anytime the event is detected"],
              ["Repeat", repeat ? "Every occurrence" : "Once, then disarm"],
              ["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."],
            ]}
          />
          <Note>{DETECTION_NOTE}</Note>
        </BuilderCard>
      );
  }
}
