import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// Queries by text find what is drawn: the live region repeats the toasts' texts unseen (tests
// of what it reads query it by its role).
configure({ defaultIgnore: "script, style, .sr-only, .sr-only *" });

afterEach(() => {
  cleanup();
  localStorage.clear();
});
