import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FakeCrest } from "../test/fakeCrest";
import { UpdateBanner } from "./UpdateBanner";

function mount(answers: Record<string, unknown>, hold: string[] = []) {
  const fake = new FakeCrest(answers, hold);
  window.__CREST__ = fake;
  render(<UpdateBanner />);
  return fake;
}

const install = () => screen.getByRole("button", { name: /Install & Restart|Installing…/ });

describe("update banner", () => {
  it("stays away, and the console quiet, when no newer version is published", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = mount({ "updater:check": null });
    await waitFor(() => expect(fake.calls.map((c) => c.command)).toEqual(["updater:check"]));
    expect(screen.queryByRole("status", { name: "Update" })).toBeNull();
    expect(err).not.toHaveBeenCalled();
  });

  it("logs a failing check and shows nothing", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    mount({ "updater:check": () => { throw "update check failed: the server answered 503 Service Unavailable"; } });
    await waitFor(() => expect(err).toHaveBeenCalledWith("update check failed:", expect.stringContaining("503")));
    expect(screen.queryByRole("status", { name: "Update" })).toBeNull();
  });

  it("installs and restarts, locking both buttons meanwhile", async () => {
    const fake = mount({ "updater:check": { available: true, version: "0.2.0" }, "process:restart": null }, ["updater:download_and_install"]);
    await screen.findByText("ZORVE Crest 0.2.0 is available.");
    await userEvent.click(install());
    expect(install()).toHaveTextContent("Installing…");
    expect(install()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Later" })).toBeDisabled();
    await act(async () => fake.release("updater:download_and_install", null));
    await waitFor(() => expect(fake.calls.at(-1)?.command).toBe("process:restart"));
  });

  it("shows a refused package's error and lets the user try afresh or choose Later", async () => {
    let tries = 0;
    const fake = mount({
      "updater:check": { available: true, version: "0.2.0" },
      "updater:download_and_install": () => {
        tries += 1;
        throw "update signature does not verify: the package does not match its signature";
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Install & Restart" }));
    await screen.findByText("Update failed: update signature does not verify: the package does not match its signature");
    expect(install()).toBeEnabled();
    await userEvent.click(install());
    await waitFor(() => expect(tries).toBe(2));
    expect(fake.calls.some((c) => c.command === "process:restart")).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("status", { name: "Update" })).toBeNull();
  });
});
