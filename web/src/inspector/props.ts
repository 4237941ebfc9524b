// What the inspector takes from the root.
import type { FamilySummary, GroupSummary } from "../bridge/types";
import type { FamilyActions } from "../library/familyActions";
import type { ShowError } from "../ui/toasts";

export interface InspectorProps {
  /** The focused family of the current list, or none. */
  focus: FamilySummary | null;
  /** The selected families in list order when more than one is selected, else empty. */
  selected: FamilySummary[];
  pickFamily: (name: string, system: boolean) => void;
  sample: string;
  collections: GroupSummary[];
  tags: GroupSummary[];
  actions: FamilyActions;
  showError: ShowError;
}
