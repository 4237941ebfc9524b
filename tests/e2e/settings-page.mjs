// What the Settings and welcome-guide flows share: the words a Linux window must never show,
// the rows of the open dialog, and presses by visible text.

// macOS key symbols and names of macOS places, in any text or attribute the window shows.
export const MAC_WORDS = /[⌘⇧⌥]|\bFinder\b|\bMac\b/;

// What Linux cannot do, so its window never promises it: fonts applied in design apps, fonts
// activated when another app asks for them, iCloud Drive.
export const LINUX_PROMISES = /Apply Font|when an app asks|auto-activation|iCloud/;

// Every text of the window a user can see or hear: its text, titles, labels and placeholders.
export const shownText = (app) =>
  app.session.execute(`
    const attrs = [...document.querySelectorAll("[title], [aria-label], [placeholder]")].flatMap((e) =>
      ["title", "aria-label", "placeholder"].map((a) => e.getAttribute(a) ?? ""));
    return [document.body.innerText, ...attrs].join("\\n");
  `);

// Clicks the button whose trimmed text is `text` inside `scope` (a selector); answers whether
// there was one.
export const press = (app, scope, text) =>
  app.session.execute(
    `const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1]);
     if (b) b.click();
     return !!b;`,
    [scope, text],
  );

// Clicks the switch with the accessible name `name`; answers its state afterwards.
export const flip = (app, name) =>
  app.session.execute(
    `const s = document.querySelector('input.switch[aria-label="' + arguments[0] + '"]');
     s.click();
     return s.checked;`,
    [name],
  );

export const switchOn = (app, name) =>
  app.session.execute(`return document.querySelector('input.switch[aria-label="' + arguments[0] + '"]')?.checked ?? null`, [name]);

// The names of the sidebar's entries.
export const sidebarNames = (app) =>
  app.session.execute("return [...document.querySelectorAll('.sidebar .side-name')].map((e) => e.textContent)");
