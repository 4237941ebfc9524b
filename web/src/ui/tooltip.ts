// Tooltips that follow their element's state.

/**
 * Shows `el`'s new title at once when the pointer rests on it. The web view reads the title
 * under the pointer only as the pointer moves, so a title that changes under a resting pointer
 * (an activation dot after its click, once the family has become active) would keep showing its
 * old text until the pointer moved. Taking the element out of the layout for a moment makes the
 * engine look again at what lies under the pointer; both changes fall within one task, so
 * nothing of it is ever painted.
 */
export function refreshTooltip(el: HTMLElement): void {
  if (!el.isConnected || !el.matches(":hover")) return;
  const display = el.style.display;
  el.style.display = "none";
  el.getBoundingClientRect(); // lays the page out without the element
  el.style.display = display;
}
