import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke, listen } from "../../bridge";
import { ExecuteStep } from "./ExecuteStep";
import { ActionPlanStep, PreviewStep } from "./PlanSteps";
import { ReportStep } from "./ReportStep";
import { TemplateStep } from "./TemplateStep";
import {
  applyEvent,
  asSession,
  provisionalSession,
  selectedPlans,
  usablePlans,
  type AccountPlan,
  type AllocationTemplate,
  type RebalanceEvent,
  type RebalanceSession,
} from "./records";
import { ErrorBox } from "../../components/ErrorBox";
import type { ManagerState, Step } from "./shared";

const STEPS: Array<{ id: Step; label: string }> = [
  { id: "template", label: "Template" },
  { id: "drift", label: "Action Plan" },
  { id: "preview", label: "Preview" },
  { id: "execute", label: "Execute" },
  { id: "report", label: "Report" },
];

export const POLL_MS = 1_500;
const TICK_MS = 1_000;

// A session keeps running when the overlay closes; the next opening picks it up again.
let running: { id: string; template: AllocationTemplate | null } | null = null;
export const forgetRunningSession = () => {
  running = null;
};

// The overlay sits under the sidebar's footer, so Pause stays reachable while a session runs.
export function PortfolioManager({ onClose }: { onClose: () => void }) {
  const resumed = useRef(running);
  const [step, setStep] = useState<Step>(resumed.current ? "execute" : "template");
  // Shown as on until the settings say otherwise, so a slow or failed read never suggests live trading.
  const [dryRun, setDryRun] = useState(true);
  const [templates, setTemplates] = useState<AllocationTemplate[]>([]);
  const [template, setTemplate] = useState<AllocationTemplate | null>(resumed.current?.template ?? null);
  const [plans, setPlans] = useState<AccountPlan[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [planning, setPlanning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [acknowledged, setAcknowledged] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [planTime, setPlanTime] = useState<number | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  const [sessionId, setSessionId] = useState<string | null>(resumed.current?.id ?? null);
  const [session, setSession] = useState<RebalanceSession | null>(null);
  // Events merge into the session held at that moment, so the handler reads it here rather than from a render.
  const sessionRef = useRef<RebalanceSession | null>(null);
  const putSession = useCallback((s: RebalanceSession | null) => {
    sessionRef.current = s;
    setSession(s);
  }, []);
  const [log, setLog] = useState<string[]>([]);
  const [exportPath, setExportPath] = useState<string | null>(null);
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const loadTemplates = useCallback(async () => {
    try {
      const list = await invoke<AllocationTemplate[]>("list_templates");
      if (open.current) setTemplates(Array.isArray(list) ? list : []);
    } catch (e) {
      if (open.current) setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    loadTemplates();
    invoke<Record<string, unknown>>("get_settings")
      .then((s) => open.current && setDryRun(s?.dry_run !== false))
      .catch(() => {});
  }, [loadTemplates]);

  const plan = useCallback(async (t: AllocationTemplate) => {
    setPlanning(true);
    setError(null);
    try {
      const got = await invoke<AccountPlan[]>("compute_rebalance_plan", { templateId: t.id, platforms: null });
      if (!open.current) return;
      const list = Array.isArray(got) ? got : [];
      setPlans(list);
      setSelected(new Set(usablePlans(list).map((p) => p.platform)));
      setPlanTime(Date.now());
      setClock(Date.now());
    } catch (e) {
      if (!open.current) return;
      setError(errorText(e));
      setPlans([]);
    } finally {
      if (open.current) setPlanning(false);
    }
  }, []);

  const useTemplate = (t: AllocationTemplate) => {
    setTemplate(t);
    setStep("drift");
    plan(t);
  };

  useEffect(() => {
    if (step !== "drift" && step !== "preview") return;
    const h = setInterval(() => setClock(Date.now()), TICK_MS);
    return () => clearInterval(h);
  }, [step]);

  const confirm = async () => {
    if (!template) return;
    const chosen = selectedPlans(plans, selected);
    setStarting(true);
    setError(null);
    putSession(provisionalSession(template.name, dryRun, chosen));
    setLog([]);
    setStep("execute");
    try {
      const id = await invoke<string>("start_rebalance", { templateId: template.id, plans: chosen });
      if (!open.current) {
        running = { id, template };
        return;
      }
      setSessionId(id);
      putSession(sessionRef.current ? { ...sessionRef.current, id } : null);
      running = { id, template };
    } catch (e) {
      if (!open.current) return;
      setError(errorText(e));
      putSession(null);
      setStep("preview");
    } finally {
      if (open.current) setStarting(false);
    }
  };

  // Live updates: events merge into the session held at that moment.
  useEffect(() => {
    if (!sessionId) return;
    let gone = false;
    let unlisten: (() => void) | undefined;
    const refetch = async () => {
      try {
        const s = asSession(await invoke("get_rebalance_session", { id: sessionId }));
        if (!gone && s) putSession(s);
      } catch {
        // the view keeps what it has
      }
    };
    listen<RebalanceEvent>("rebalance-event", (e) => {
      if (gone) return;
      const held = sessionRef.current ?? { id: sessionId, status: "running", accounts: [] };
      const applied = applyEvent(held, sessionId, e);
      if (applied.session !== held) putSession(applied.session);
      if (applied.line !== undefined) setLog((l) => [...l, applied.line!]);
      if (applied.ended) {
        refetch();
        setStep("report");
      }
    })
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [sessionId, putSession]);

  useEffect(() => {
    if (!sessionId || step !== "execute") return;
    let gone = false;
    const poll = async () => {
      try {
        const s = asSession(await invoke("get_rebalance_session", { id: sessionId }));
        if (gone || !s) return;
        putSession(s);
        if (s.status !== "running") setStep("report");
      } catch {
        // polling failures are ignored
      }
    };
    if (resumed.current) poll();
    const h = setInterval(poll, POLL_MS);
    return () => {
      gone = true;
      clearInterval(h);
    };
  }, [sessionId, step, putSession]);

  const fail = (e: unknown) => open.current && setError(errorText(e));

  const retry = async (platform: string, symbol: string, action: string, asMarket: boolean) => {
    try {
      const s = asSession(await invoke("retry_rebalance_order", { sessionId, platform, symbol, action, asMarket }));
      if (s && open.current) putSession(s);
    } catch (e) {
      fail(e);
    }
  };

  const abort = () => invoke("abort_rebalance", { sessionId }).catch(fail);

  const exportCsv = async () => {
    try {
      const path = await invoke<string>("export_rebalance_csv", { sessionId: session?.id ?? sessionId });
      if (open.current) setExportPath(path);
    } catch (e) {
      fail(e);
    }
  };

  const newRebalance = () => {
    running = null;
    resumed.current = null;
    setStep("drift");
    putSession(null);
    setSessionId(null);
    setAcknowledged(false);
    setExportPath(null);
    if (template) plan(template);
  };

  const close = () => {
    if (step === "report") running = null;
    onClose();
  };
  const done = () => {
    running = null;
    onClose();
  };

  const state: ManagerState = {
    step,
    dryRun,
    templates,
    template,
    plans,
    selected,
    planning,
    starting,
    acknowledged,
    planTime,
    clock,
    sessionId,
    session,
    log,
    exportPath,
  };
  const at = STEPS.findIndex((s) => s.id === step);

  return (
    <div className="pm-overlay" role="dialog" aria-modal="true" aria-label="Portfolio Manager">
      <header className="pm-head">
        <h2>Portfolio Manager</h2>
        <ol className="pm-steps" aria-label="Steps">
          {STEPS.map((s, i) => (
            <li key={s.id} className={i < at ? "is-done" : i === at ? "is-current" : ""} aria-current={i === at ? "step" : undefined}>
              <span className="pm-step-dot">{i < at ? "✓" : i + 1}</span>
              <span>{s.label}</span>
            </li>
          ))}
        </ol>
        <button
          type="button"
          className="pm-close"
          aria-label="Close"
          title={step === "execute" ? "Close — the rebalance keeps running" : "Close"}
          onClick={close}
        >
          ✕
        </button>
      </header>
      <ErrorBox text={error} />
      <div className="pm-body">
        {step === "template" && <TemplateStep templates={templates} starting={starting} onUse={useTemplate} onReload={loadTemplates} />}
        {step === "drift" && (
          <ActionPlanStep
            state={state}
            onToggle={(id, on) =>
              setSelected((s) => {
                const next = new Set(s);
                if (on) next.add(id);
                else next.delete(id);
                return next;
              })
            }
          />
        )}
        {step === "preview" && (
          <PreviewStep state={state} onAcknowledge={setAcknowledged} onRefresh={() => template && plan(template)} />
        )}
        {step === "execute" && <ExecuteStep session={session} log={log} onRetry={retry} onAbort={abort} />}
        {step === "report" && (
          <ReportStep session={session} exportPath={exportPath} onExport={exportCsv} onNew={newRebalance} onDone={done} />
        )}
      </div>
      {(step === "drift" || step === "preview") && (
        <footer className="pm-foot">
          <button type="button" onClick={() => setStep(step === "preview" ? "drift" : "template")}>
            ← Back
          </button>
          {step === "drift" && (
            <button
              type="button"
              className="primary"
              disabled={selectedPlans(plans, selected).length === 0 || planning}
              onClick={() => {
                setAcknowledged(false);
                setStep("preview");
              }}
            >
              Rebalance selected →
            </button>
          )}
          {step === "preview" && selectedPlans(plans, selected).some((p) => (p.orders ?? []).length > 0) && (
            <button type="button" className="primary" disabled={!acknowledged || starting} onClick={confirm}>
              {dryRun ? "Confirm & simulate" : "Confirm & execute"}
            </button>
          )}
        </footer>
      )}
    </div>
  );
}
